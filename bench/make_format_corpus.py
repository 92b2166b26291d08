#!/usr/bin/python3
"""Makes the corpus of the per-format benchmark (vesk_bench_formats).

Photographs of Debian's mate-backgrounds (its "nature" folder), scaled, cut
and, for pictures larger than one photograph, laid side by side in a mosaic,
then written by the formats' own tools: ImageMagick for PNG, GIF and TIFF
(tiffcp re-lays TIFF strips and tiles), cwebp for WebP, heif-enc for HEIC;
Pillow lays out the mosaics and writes the 100-megapixel PNG.

Layout of the output folder:
  png/ gif/ webp/ tiff/ heif/   the one-core timing, a few files each
  big/                          a 100-megapixel PNG and two TIFFs (memory)

Usage: make_format_corpus.py [OUTPUT_FOLDER]  (default /tmp/vesk-format-corpus)
Needs: imagemagick, webp, libtiff-tools, libheif-examples, python3-pil,
mate-backgrounds.
Run again, it only makes what is missing.
"""

import concurrent.futures
import os
import subprocess
import sys

PHOTO_DIR = "/usr/share/backgrounds/mate/nature"
IM = "/usr/bin/convert"


def photos():
    return sorted(os.path.join(PHOTO_DIR, f) for f in os.listdir(PHOTO_DIR))


def mosaic(width, height, cols, rows, first, out):
    """Writes a cols x rows mosaic of photographs (PNG or uncompressed TIFF).

    Pillow, not ImageMagick, lays it out: Debian's ImageMagick policy refuses
    pictures of 100 megapixels."""
    from PIL import Image
    Image.MAX_IMAGE_PIXELS = None
    p = photos()
    tw, th = width // cols, height // rows
    canvas = Image.new("RGB", (width, height))
    for r in range(rows):
        for c in range(cols):
            photo = Image.open(p[(first + r * cols + c) % len(p)]).convert("RGB")
            scale = max(tw / photo.width, th / photo.height)
            w, h = round(photo.width * scale + 0.5), round(photo.height * scale + 0.5)
            photo = photo.resize((w, h), Image.LANCZOS)
            left, top = (w - tw) // 2, (h - th) // 2
            canvas.paste(photo.crop((left, top, left + tw, top + th)), (c * tw, r * th))
    if out.endswith(".png"):
        canvas.save(out, compress_level=1)
    else:
        canvas.save(out)


def pillow_png(src, out):
    from PIL import Image
    Image.MAX_IMAGE_PIXELS = None
    Image.open(src).save(out)


# name: (width, height, cols, rows, first photograph, how to write it)
# where "how" is a list of commands, each with {src} (a PNG of the mosaic)
# and {out}.
def jobs():
    c = {}
    for fmt, cmds in {
        "png": {
            "rgb_2mp": (1728, 1152, 1, 1, 0, [IM + " {src} {out}.png"]),
            "rgb_8mp": (3456, 2304, 2, 2, 1, [IM + " {src} {out}.png"]),
            "rgb_12mp": (4032, 3024, 2, 2, 5, [IM + " {src} {out}.png"]),
            "interlaced_4mp": (2448, 1632, 1, 1, 2,
                               [IM + " {src} -interlace PNG {out}.png"]),
            "rgb16_4mp": (2448, 1632, 1, 1, 3,
                          [IM + " {src} -depth 16 {out}.png"]),
            "palette_2mp": (1728, 1152, 1, 1, 4,
                            [IM + " {src} -colors 256 {out}.png"]),
        },
        "tiff": {
            "lzw_strips_12mp": (4032, 3024, 2, 2, 6,
                                [IM + " {src} -compress lzw {out}.tif"]),
            "zip_tiles_8mp": (3456, 2304, 2, 2, 7,
                              [IM + " {src} {out}.raw.tif",
                               "tiffcp -c zip:2 -t -w 256 -l 256 {out}.raw.tif "
                               "{out}.tif", "rm {out}.raw.tif"]),
            "plain_4mp": (2448, 1632, 1, 1, 8, [IM + " {src} {out}.tif"]),
            "rgb16_4mp": (2448, 1632, 1, 1, 9,
                          [IM + " {src} -depth 16 -compress zip {out}.tif"]),
        },
        "webp": {
            "lossy_2mp": (1728, 1152, 1, 1, 10,
                          ["cwebp -quiet -q 80 {src} -o {out}.webp"]),
            "lossy_12mp": (4032, 3024, 2, 2, 11,
                           ["cwebp -quiet -q 80 {src} -o {out}.webp"]),
            "lossless_4mp": (2448, 1632, 1, 1, 0,
                             ["cwebp -quiet -lossless -z 3 {src} -o {out}.webp"]),
        },
        "gif": {
            "colours_2mp": (1728, 1152, 1, 1, 1,
                            [IM + " {src} -colors 256 {out}.gif"]),
            "interlaced_4mp": (2448, 1632, 1, 1, 2,
                               [IM + " {src} -colors 256 -interlace GIF "
                                "{out}.gif"]),
        },
        "heif": {
            "q50_2mp": (1728, 1152, 1, 1, 3,
                        ["heif-enc -q 50 {src} -o {out}.heic"]),
            "q80_12mp": (4032, 3024, 2, 2, 4,
                         ["heif-enc -q 80 {src} -o {out}.heic"]),
        },
        "big": {
            # ImageMagick's policy refuses these sizes: Pillow writes the
            # PNG, tiffcp the TIFFs.
            "png_100mp": (10000, 10000, 4, 6, 0, ["pillow-png {src} {out}.png"]),
            "tiff_strips_100mp": (10000, 10000, 4, 6, 3,
                                  ["tiffcp -m 0 -c lzw {src} {out}.tif"]),
            "tiff_tiles_100mp": (10000, 10000, 4, 6, 6,
                                 ["tiffcp -m 0 -c lzw -t -w 256 -l 256 {src} "
                                  "{out}.tif"]),
        },
    }.items():
        for name, spec in cmds.items():
            c[os.path.join(fmt, name)] = spec
    return c


def make(root, name, spec):
    width, height, cols, rows, first, commands = spec
    out = os.path.join(root, name)
    # The file the commands make: the last {out}.EXT that is not removed.
    made = [w for c in commands if not c.startswith("rm ")
            for w in c.split() if w.startswith("{out}.")]
    ext = made[-1][len("{out}"):]
    if os.path.exists(out + ext):
        return name + ext + " (kept)"
    # tiffcp reads TIFF, heif-enc PNG or JPEG.
    uses_tiffcp = any(c.startswith("tiffcp") and "{src}" in c for c in commands)
    src = out + (".src.tif" if uses_tiffcp else ".src.png")
    mosaic(width, height, cols, rows, first, src)
    # Written under a name of its own, renamed once whole: a run stopped
    # half way leaves nothing that a later run would keep.
    part = out + ".part"
    for command in commands:
        command = command.format(src=src, out=part)
        if command.startswith("pillow-png "):
            pillow_png(*command.split()[1:])
        else:
            subprocess.run(command, shell=True, check=True)
    os.rename(part + ext, out + ext)
    os.remove(src)
    return name + ext


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "/tmp/vesk-format-corpus"
    if not os.path.isdir(PHOTO_DIR):
        sys.exit(f"missing {PHOTO_DIR}: apt-get install mate-backgrounds")
    all_jobs = jobs()
    for name in all_jobs:
        os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
    workers = min(4, os.cpu_count() or 1)
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        for done in pool.map(lambda kv: make(root, *kv), all_jobs.items()):
            print(done, flush=True)


if __name__ == "__main__":
    main()
