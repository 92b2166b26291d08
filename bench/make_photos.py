#!/usr/bin/python3
"""Makes a tree of camera-like photographs of 12 to 24 megapixels.

The corpus of make_corpus.py is soft (about 0.9 bits per pixel), which makes
decoding cheap and the loader's own share of the time large. A camera's file
holds much more detail per pixel: sensor noise and sharpening, about 2 to 4
bits per pixel. These pictures are mosaics of the mate-backgrounds
photographs (as in make_corpus.py: each tile near its photograph's own
scale), sharpened and given a fine Gaussian noise the way a camera's
processing leaves it, then encoded as cameras and phones write: baseline
4:2:0 around quality 92 (phones), 4:2:2 at quality 95 (cameras), one with a
restart marker per MCU row, one progressive (a re-saved web copy).

Usage: make_photos.py [CORPUS_FOLDER]   (default /tmp/vesk-bench-corpus)
Writes CORPUS_FOLDER/photos/{phone,camera,web}/; needs what make_corpus.py
needs.
"""

import concurrent.futures
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_corpus  # noqa: E402

# name, width, height, cjpeg options
PHOTOS = [
    ("phone_12mp_a", 4032, 3024, ["-quality", "92", "-sample", "2x2"]),
    ("phone_12mp_b", 3024, 4032, ["-quality", "92", "-sample", "2x2"]),
    ("phone_12mp_restart", 4032, 3024,
     ["-quality", "90", "-sample", "2x2", "-restart", "1"]),
    ("phone_16mp_a", 4608, 3456, ["-quality", "90", "-sample", "2x2"]),
    ("phone_16mp_b", 3456, 4608, ["-quality", "90", "-sample", "2x2"]),
    ("camera_16mp", 4928, 3264, ["-quality", "95", "-sample", "2x1"]),
    ("camera_20mp_a", 5472, 3648, ["-quality", "95", "-sample", "2x1"]),
    ("camera_20mp_b", 3648, 5472, ["-quality", "95", "-sample", "2x1"]),
    ("web_20mp_progressive", 5472, 3648,
     ["-quality", "90", "-sample", "2x2", "-progressive"]),
    ("camera_24mp_a", 6000, 4000, ["-quality", "95", "-sample", "2x1"]),
    ("camera_24mp_b", 6000, 4000, ["-quality", "95", "-sample", "2x1"]),
    ("phone_24mp", 6000, 4000, ["-quality", "92", "-sample", "2x2"]),
]


def make_one(sources, out_dir, seed, name, width, height, options):
    # One folder per kind of source (phone, camera, web), which the load
    # benchmark shows as categories.
    out_dir = os.path.join(out_dir, name.split("_")[0])
    os.makedirs(out_dir, exist_ok=True)
    out = os.path.join(out_dir, name + ".jpg")
    if os.path.exists(out):
        return out
    tmp = os.path.join(out_dir, f".{name}")
    make_corpus.make_ppm(sources, width, height, seed, tmp + ".ppm")
    # A camera's processing: sharpening, and noise of a few levels.
    subprocess.run(["convert", tmp + ".ppm", "-unsharp", "0x1+0.8+0",
                    "-attenuate", "0.3", "+noise", "Gaussian",
                    tmp + ".noisy.ppm"], check=True)
    subprocess.run(["cjpeg"] + options + ["-outfile", tmp + ".jpg",
                                          tmp + ".noisy.ppm"], check=True)
    os.rename(tmp + ".jpg", out)
    os.remove(tmp + ".ppm")
    os.remove(tmp + ".noisy.ppm")
    return out


def main():
    corpus = os.path.abspath(sys.argv[1] if len(sys.argv) > 1
                             else "/tmp/vesk-bench-corpus")
    out_dir = os.path.join(corpus, "photos")
    os.makedirs(out_dir, exist_ok=True)
    sources = make_corpus.Sources(os.path.join(corpus, "sources"))
    workers = min(4, os.cpu_count() or 1)
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        futures = [pool.submit(make_one, sources, out_dir, 5000 + i, *p)
                   for i, p in enumerate(PHOTOS)]
        for f in concurrent.futures.as_completed(futures):
            path = f.result()
            w, h = make_corpus.identify_size(path)
            bpp = os.path.getsize(path) * 8 / (w * h)
            print(f"{path}: {w} x {h}, {bpp:.2f} bits per pixel")
    print(out_dir)


if __name__ == "__main__":
    main()
