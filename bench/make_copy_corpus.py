#!/usr/bin/python3
"""Makes the corpus of copy_bench.sh: many small and tiny JPEGs, made by
Pillow, every file's bytes distinct from every other's.

Layout of the output folder (each folder made only when missing):
  small/s00..s49/skin_0000.jpg ...  5,000 skin-coloured pictures, 100 a
                                    folder, 120 to 320 pixels a side, all
                                    names different (skin_0000 to 4999)
  cover/c0000..c1999/cover.jpg      2,000 distinct skin-coloured pictures,
                                    all of one name, one a folder
  names/n0000..n1999/pic_0000.jpg   the same 2,000 files (hard links), each
                                    with its own name
  tiny/t000..t099/tiny_0000.jpg     100,000 pictures of 16 x 16 pixels,
                                    1,000 a folder

The skin pictures are a skin tone, RGB about (220, 170, 140), with a little
uniform noise: every sample is skin with the default settings, so a copying
run copies every one of them, and no two files are the same (an identical
file already at a name would be overwritten instead of copied beside it,
which is another path through the program). Their sides stay within 120 to
320 pixels: above the default thumbnail size (100) and below the default
banner ratio (3.0). Each folder is made under its own name with
".tmp" added and renamed when complete, so an interrupted run leaves no
half-made folder behind under the final name.

Usage: make_copy_corpus.py [OUTPUT_FOLDER]   (default /tmp/vesk-copy-corpus)
Needs: Pillow (Debian's python3-pil).
"""

import concurrent.futures
import hashlib
import os
import random
import shutil
import sys

from PIL import Image, ImageChops

SKIN = (220, 170, 140)
QUALITY = 85
# The noise of each sample, 0..NOISE added to a base NOISE / 2 below the
# tone, so the samples spread NOISE / 2 either side of it.
NOISE = 12


def noisy_picture(rnd, size, base):
  """A flat colour `base` with uniform noise on every channel of every
  pixel, drawn from `rnd`."""
  w, h = size
  noise = Image.frombytes("RGB", size, rnd.randbytes(w * h * 3))
  noise = noise.point(lambda v: v * NOISE // 255)
  low = tuple(max(0, c - NOISE // 2) for c in base)
  return ImageChops.add(Image.new("RGB", size, low), noise)


def skin_picture(rnd):
  size = (rnd.randint(120, 320), rnd.randint(120, 320))
  # Each picture's tone a few steps off the others', as faces differ.
  base = tuple(c + rnd.randint(-6, 6) for c in SKIN)
  return noisy_picture(rnd, size, base)


def make_skin_folder(folder, seed, count, name_of):
  rnd = random.Random(seed)
  os.makedirs(folder, exist_ok=True)
  for i in range(count):
    skin_picture(rnd).save(os.path.join(folder, name_of(i)), "JPEG",
                           quality=QUALITY)


def make_tiny_folder(folder, seed, count):
  rnd = random.Random(seed)
  os.makedirs(folder, exist_ok=True)
  for i in range(count):
    base = tuple(rnd.randint(20, 235) for _ in range(3))
    noisy_picture(rnd, (16, 16), base).save(
        os.path.join(folder, f"tiny_{i:04d}.jpg"), "JPEG", quality=QUALITY)


def check_distinct(root):
  """Exits when two files under `root` hold the same bytes."""
  seen = {}
  for folder, _, files in os.walk(root):
    for name in files:
      path = os.path.join(folder, name)
      with open(path, "rb") as f:
        digest = hashlib.sha1(f.read()).digest()
      if digest in seen:
        sys.exit(f"{path} and {seen[digest]} are identical")
      seen[digest] = path
  return len(seen)


def make_folder(out, name, jobs):
  """Makes out/name through out/name.tmp from the (function, arguments)
  jobs, each relative to the temporary folder."""
  final = os.path.join(out, name)
  if os.path.isdir(final):
    return
  tmp = final + ".tmp"
  shutil.rmtree(tmp, ignore_errors=True)
  os.makedirs(tmp)
  workers = len(os.sched_getaffinity(0))
  with concurrent.futures.ProcessPoolExecutor(workers) as pool:
    futures = [pool.submit(fn, os.path.join(tmp, sub), *args)
               for fn, sub, *args in jobs]
    for f in futures:
      f.result()
  files = check_distinct(tmp)
  os.rename(tmp, final)
  print(f"{final}: {files} files")


def make_names(out):
  """names/: hard links to the files of cover/, each under its own name,
  so that the two trees differ in their names alone."""
  final = os.path.join(out, "names")
  if os.path.isdir(final):
    return
  tmp = final + ".tmp"
  shutil.rmtree(tmp, ignore_errors=True)
  cover = os.path.join(out, "cover")
  for i, sub in enumerate(sorted(os.listdir(cover))):
    folder = os.path.join(tmp, f"n{i:04d}")
    os.makedirs(folder)
    os.link(os.path.join(cover, sub, "cover.jpg"),
            os.path.join(folder, f"pic_{i:04d}.jpg"))
  os.rename(tmp, final)
  print(f"{final}: {i + 1} files (hard links to cover/)")


def main():
  out = os.path.abspath(sys.argv[1] if len(sys.argv) > 1
                        else "/tmp/vesk-copy-corpus")
  os.makedirs(out, exist_ok=True)
  make_folder(out, "small", [
      (make_skin_folder, f"s{f:02d}", f"small-{f}", 100,
       NumberedName("skin", 100 * f)) for f in range(50)])
  make_folder(out, "cover", [
      (make_skin_folder, f"c{f:04d}", f"cover-{f}", 1, cover_name)
      for f in range(2000)])
  make_names(out)
  make_folder(out, "tiny", [
      (make_tiny_folder, f"t{f:03d}", f"tiny-{f}", 1000) for f in range(100)])


def cover_name(_):
  return "cover.jpg"


class NumberedName:
  """A picklable `i -> PREFIX_NNNN.jpg`, NNNN = FIRST + i, for the worker
  processes. The names differ across folders: the copies all go into one
  destination, where a name met twice would be a name collision, which is
  another figure (cover/)."""

  def __init__(self, prefix, first):
    self.prefix = prefix
    self.first = first

  def __call__(self, i):
    return f"{self.prefix}_{self.first + i:04d}.jpg"


if __name__ == "__main__":
  main()
