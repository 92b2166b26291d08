#!/usr/bin/python3
"""Makes the benchmark corpus: real-size photographic JPEGs and BMPs.

The photographs come from Debian's mate-backgrounds package (its "nature"
folder holds twelve real photographs of 1.3 to 4.9 megapixels). Pictures
larger than one photograph are mosaics of several photographs, each tile
scaled by at most a little, so that the detail per pixel (which sets the
Huffman decoding cost) stays that of a real photograph rather than that of a
smooth upscale. Every JPEG is encoded by cjpeg from the decoded pixels.

Layout of the output folder:
  load/<category>/...   the one-core load benchmark (vesk_bench_load)
  big/                  a 100-megapixel baseline JPEG and 24-bit BMP (memory)
  tree/...              a tree of folders for the end-to-end run (run_bench.sh)
  tree-baseline/...     the same without its progressive JPEGs (hard links)

Usage: make_corpus.py [OUTPUT_FOLDER]   (default /tmp/vesk-bench-corpus)
Needs: ImageMagick (convert), cjpeg, the mate-backgrounds package.
"""

import concurrent.futures
import math
import os
import random
import shutil
import subprocess
import sys

PHOTO_DIR = "/usr/share/backgrounds/mate/nature"
# Photographs at least 1920 pixels wide are used as mosaic tiles; the smaller
# ones only for pictures they can cover without upscaling much.
MIN_TILE_SOURCE_WIDTH = 1920
# Megapixel sizes of real cameras and phones, 3:2 unless noted.
SIZES = {
    1: (1224, 816),
    2: (1728, 1152),
    4: (2448, 1632),
    6: (3000, 2000),
    8: (3456, 2304),
    12: (4032, 3024),  # 4:3, the usual phone sensor
    16: (4928, 3264),
    20: (5472, 3648),
    24: (6000, 4000),
}
SAMPLING = {"420": "2x2", "422": "2x1", "444": "1x1"}
QUALITIES = [75, 80, 85, 90, 95]


def run(args, **kwargs):
    subprocess.run(args, check=True, **kwargs)


def identify_size(path):
    out = subprocess.run(["identify", "-format", "%w %h", path], check=True,
                         capture_output=True, text=True).stdout
    w, h = out.split()
    return int(w), int(h)


class Sources:
    """The photographs, decoded once into PPM files."""

    def __init__(self, cache_dir):
        os.makedirs(cache_dir, exist_ok=True)
        names = sorted(n for n in os.listdir(PHOTO_DIR)
                       if n.lower().endswith(".jpg"))
        if not names:
            sys.exit(f"no photographs in {PHOTO_DIR}: "
                     "apt-get install mate-backgrounds")
        self.all = []
        for name in names:
            ppm = os.path.join(cache_dir, os.path.splitext(name)[0] + ".ppm")
            if not os.path.exists(ppm):
                run(["djpeg", "-outfile", ppm, os.path.join(PHOTO_DIR, name)])
            self.all.append((ppm, identify_size(ppm)))
        self.tiles = [s for s in self.all if s[1][0] >= MIN_TILE_SOURCE_WIDTH]


def read_ppm(path):
    """Returns (width, height, pixel bytes) of a binary 8-bit PPM."""
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError(f"{path}: not an 8-bit binary PPM")
    return int(fields[1]), int(fields[2]), data[pos + 1:]


def make_ppm(sources, width, height, seed, out_ppm):
    """Writes a width x height photographic picture to out_ppm."""
    rng = random.Random(seed)
    # Fewest tiles such that no tile is much larger than a source photograph.
    nx = max(1, math.ceil(width / 2400))
    ny = max(1, math.ceil(height / 1700))
    tw = math.ceil(width / nx)
    th = math.ceil(height / ny)
    pool = sources.tiles if (nx > 1 or ny > 1 or width > 1700) else sources.all
    tiles = []
    for i in range(nx * ny):
        src = rng.choice(pool)[0]
        tile = f"{out_ppm}.{i}.ppm"
        args = ["convert", src]
        if rng.random() < 0.5:
            args.append("-flop")
        # Scale to cover the tile, then cut it at a random place.
        args += ["-resize", f"{tw}x{th}^", "-gravity",
                 rng.choice(["center", "north", "south", "east", "west"]),
                 "-crop", f"{tw}x{th}+0+0", "+repage", "-depth", "8",
                 "ppm:" + tile]
        run(args)
        tiles.append(read_ppm(tile)[2])
        os.remove(tile)
    # Rows of tiles side by side, cut to the size asked for.
    with open(out_ppm, "wb") as f:
        f.write(f"P6\n{width} {height}\n255\n".encode())
        for y in range(height):
            ty, row_in_tile = divmod(y, th)
            row = b"".join(
                tiles[ty * nx + tx][row_in_tile * tw * 3:
                                    (row_in_tile + 1) * tw * 3]
                for tx in range(nx))
            f.write(row[: width * 3])


def cjpeg(ppm, out, quality, sampling, progressive=False):
    args = ["cjpeg", "-quality", str(quality), "-sample", SAMPLING[sampling]]
    if progressive:
        args.append("-progressive")
    run(args + ["-outfile", out, ppm])


def bmp(ppm, out, bits, rle=False):
    if bits == 24:
        run(["convert", ppm, "-type", "TrueColor", "BMP3:" + out])
    else:
        run(["convert", ppm, "-dither", "None", "-colors", "256",
             "-type", "Palette", "-compress", "RLE" if rle else "None",
             "BMP3:" + out])


class Job:
    """One picture to make: a source size, then one encoding."""

    def __init__(self, out, width, height, seed, kind, **opts):
        self.out, self.width, self.height = out, width, height
        self.seed, self.kind, self.opts = seed, kind, opts


def do_job(sources, tmp_dir, job):
    if os.path.exists(job.out):
        return
    os.makedirs(os.path.dirname(job.out), exist_ok=True)
    ppm = os.path.join(tmp_dir, f"job{job.seed}.ppm")
    part = job.out + ".part"
    make_ppm(sources, job.width, job.height, job.seed, ppm)
    try:
        if job.kind == "jpeg":
            cjpeg(ppm, part, **job.opts)
        else:
            bmp(ppm, part, **job.opts)
        os.rename(part, job.out)
    finally:
        os.remove(ppm)


def load_jobs(root):
    """The one-core load corpus: every size in every subsampling."""
    jobs = []
    seed = 1000
    sizes = sorted(SIZES.items())
    for si, (sampling, _) in enumerate(SAMPLING.items()):
        for i, (mp, (w, h)) in enumerate(sizes):
            q = QUALITIES[(i + si) % len(QUALITIES)]
            if (i + si) % 3 == 2:
                w, h = h, w  # portrait
            if i % 4 == 1:
                w, h = w + 1, h - 1  # sizes that are not whole blocks
            jobs.append(Job(f"{root}/jpeg-{sampling}/{mp:02d}mp_q{q}.jpg", w,
                            h, seed, "jpeg", quality=q, sampling=sampling))
            seed += 1
    for i, mp in enumerate([1, 4, 8, 12, 16, 24]):
        w, h = SIZES[mp]
        sampling = list(SAMPLING)[i % 3]
        q = QUALITIES[(i * 2) % len(QUALITIES)]
        jobs.append(Job(f"{root}/jpeg-progressive/{mp:02d}mp_{sampling}_q{q}"
                        ".jpg", w, h, seed, "jpeg", quality=q,
                        sampling=sampling, progressive=True))
        seed += 1
    for mp in [1, 2, 4, 8, 12]:
        w, h = SIZES[mp]
        jobs.append(Job(f"{root}/bmp24/{mp:02d}mp.bmp", w, h, seed, "bmp",
                        bits=24))
        seed += 1
    for mp in [1, 2, 4, 8]:
        w, h = SIZES[mp]
        jobs.append(Job(f"{root}/bmp8/{mp:02d}mp.bmp", w, h, seed, "bmp",
                        bits=8))
        seed += 1
    small = [(160, 120), (320, 240), (640, 480), (800, 600), (1024, 768),
             (480, 640), (728, 90), (120, 600), (96, 96), (300, 300)]
    for i, (w, h) in enumerate(small):
        q = QUALITIES[i % len(QUALITIES)]
        sampling = list(SAMPLING)[i % 3]
        jobs.append(Job(f"{root}/small/{w}x{h}_q{q}.jpg", w, h, seed, "jpeg",
                        quality=q, sampling=sampling))
        seed += 1
    for i, (w, h) in enumerate(small[:5]):
        jobs.append(Job(f"{root}/small/{w}x{h}_{24 if i % 2 else 8}.bmp", w,
                        h, seed, "bmp", bits=24 if i % 2 else 8))
        seed += 1
    return jobs


def big_jobs(root):
    return [
        Job(f"{root}/baseline-100mp.jpg", 10000, 10000, 1, "jpeg", quality=90,
            sampling="420"),
        Job(f"{root}/bmp24-100mp.bmp", 10000, 10000, 2, "bmp", bits=24),
    ]


def tree_jobs(root):
    """A collection as a user keeps one: years, events, a phone's folder."""
    rng = random.Random(4)
    folders = [
        "2019/Holiday", "2019/Garden", "2020", "2021/Spring/Day 1",
        "2021/Spring/Day 2", "2021/Autumn", "2022/Trips/Coast",
        "2022/Trips/Mountains", "2023", "2023/Family", "Phone/Camera",
        "Phone/Camera/Burst", "Phone/Downloads", "Scans", "Misc/old/older",
    ]
    # Sizes a mixed collection holds: mostly phone and camera pictures.
    weights = {1: 2, 2: 3, 4: 3, 6: 2, 8: 4, 12: 6, 16: 3, 20: 2, 24: 2}
    mps = [mp for mp, wgt in weights.items() for _ in range(wgt)]
    jobs = []
    seed = 5000
    for n in range(320):
        mp = rng.choice(mps)
        w, h = SIZES[mp]
        if rng.random() < 0.3:
            w, h = h, w
        sampling = rng.choice(["420", "420", "420", "422", "444"])
        q = rng.choice([75, 80, 85, 88, 90, 92, 95])
        prog = rng.random() < 0.1
        folder = folders[n % len(folders)]
        ext = rng.choice([".jpg", ".jpg", ".jpg", ".JPG", ".jpeg"])
        jobs.append(Job(f"{root}/{folder}/IMG_{n:04d}{ext}", w, h, seed,
                        "jpeg", quality=q, sampling=sampling,
                        progressive=prog))
        seed += 1
    for n in range(24):
        mp = rng.choice([1, 2, 4, 6, 8, 12])
        w, h = SIZES[mp]
        bits = 24 if n % 3 else 8
        folder = rng.choice(["Scans", "Misc/old/older", "2020"])
        jobs.append(Job(f"{root}/{folder}/scan_{n:03d}.bmp", w, h, seed,
                        "bmp", bits=bits, rle=(n % 6 == 0)))
        seed += 1
    for n in range(30):
        w, h = rng.choice([(160, 120), (120, 90), (468, 60), (728, 90),
                           (640, 480), (320, 240), (100, 100), (200, 150)])
        folder = rng.choice(["Phone/Downloads", "Misc/old/older", "2023"])
        if n % 5 == 4:
            jobs.append(Job(f"{root}/{folder}/small_{n:03d}.bmp", w, h, seed,
                            "bmp", bits=24))
        else:
            jobs.append(Job(f"{root}/{folder}/small_{n:03d}.jpg", w, h, seed,
                            "jpeg", quality=rng.choice(QUALITIES),
                            sampling="420"))
        seed += 1
    return jobs


def add_plain_files(root):
    """Files a real folder holds besides pictures, and broken pictures."""
    def write(rel, data):
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    write("2019/Holiday/notes.txt", b"Ferry at 9, hotel by the harbour.\n")
    write("Phone/Downloads/not-a-picture.jpg", b"<html>404</html>\n")
    write("Phone/Downloads/empty.bmp", b"")
    write("2023/Thumbs.db", os.urandom(4096))
    write("Scans/index.html", b"<html><body>scans</body></html>\n")
    # A picture cut short, as an interrupted download leaves it.
    first = os.path.join(root, "2020", sorted(
        n for n in os.listdir(os.path.join(root, "2020"))
        if n.lower().endswith((".jpg", ".jpeg")))[0])
    with open(first, "rb") as f:
        data = f.read()
    write("Phone/Downloads/cut-short.jpg", data[: len(data) // 3])


def is_progressive(path):
    """True for a JPEG whose frame header is a progressive one (SOF2)."""
    with open(path, "rb") as f:
        data = f.read(1 << 16)
    pos = 2
    while pos + 4 <= len(data) and data[pos] == 0xFF:
        marker = data[pos + 1]
        if marker in (0xC2, 0xC6, 0xCA, 0xCE):
            return True
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            return False
        pos += 2 + int.from_bytes(data[pos + 2:pos + 4], "big")
    return False


def link_baseline_tree(tree, out):
    """The same tree without its progressive JPEGs, as hard links: the
    memory bound holds for baseline JPEGs and BMPs, while a progressive file
    needs the library's coefficient buffer of about 2 bytes per sample."""
    if os.path.isdir(out):
        shutil.rmtree(out)
    for folder, _, files in os.walk(tree):
        rel = os.path.relpath(folder, tree)
        os.makedirs(os.path.join(out, rel), exist_ok=True)
        for name in files:
            src = os.path.join(folder, name)
            if not is_progressive(src):
                os.link(src, os.path.join(out, rel, name))


def main():
    out = os.path.abspath(sys.argv[1] if len(sys.argv) > 1
                          else "/tmp/vesk-bench-corpus")
    for tool in ["convert", "cjpeg", "djpeg", "identify"]:
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing")
    os.makedirs(out, exist_ok=True)
    tmp_dir = os.path.join(out, "tmp")
    os.makedirs(tmp_dir, exist_ok=True)
    sources = Sources(os.path.join(out, "sources"))
    jobs = (big_jobs(f"{out}/big") + load_jobs(f"{out}/load") +
            tree_jobs(f"{out}/tree"))
    workers = os.cpu_count() or 1
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        futures = [pool.submit(do_job, sources, tmp_dir, j) for j in jobs]
        for n, f in enumerate(concurrent.futures.as_completed(futures), 1):
            f.result()
            print(f"\r{n}/{len(jobs)}", end="", file=sys.stderr, flush=True)
    print(file=sys.stderr)
    add_plain_files(f"{out}/tree")
    link_baseline_tree(f"{out}/tree", f"{out}/tree-baseline")
    shutil.rmtree(tmp_dir)
    print(out)


if __name__ == "__main__":
    main()
