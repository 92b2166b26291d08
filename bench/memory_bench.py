#!/usr/bin/python3
"""Peak memory per file of vesk-cli over libraries of many files: a dry run,
a real run (every file copied) and the undo of that run, at each size asked
(default 100,000 and 1,000,000 files). Figures only: nothing here fails.

  bench/memory_bench.py [--build DIR] [--work DIR] [--sizes N,N]
                        [--per-folder N] [--keep-tree] [--delete-source]
                        [--kinds dry,real,undo] [--wrap CMD] [--keep]
                        [--options "OPTIONS"]

The tree is a library as a camera import leaves it: folders of a year each
holding dated folders (1,000 files a folder by default), every file a hard
link to one of a few tiny non-skin JPEGs under a name of its own
(IMG_0000123.jpg), so that a million files cost a few megabytes of inodes
and no data. The runs are made with --move-non-skin, so that the real run
copies every file; its copies are real files (a page each on a tmpfs, a
block each on a disk): about 4.5 GB at a million. The default work folder
is on /dev/shm when it has room, else /tmp; --work puts it elsewhere.
Journal, settings and cache go to folders of the work folder (XDG_*_HOME),
so nothing of the user's is read or written.

Each figure is GNU time's peak resident set (`%M`) of one run. "per file"
is the peak divided by the files; "growth" is what each file adds between
two sizes ((peak at N2 - peak at N1) / (N2 - N1)), free of the fixed part.
--wrap runs each command under a profiler (say "heaptrack -o /tmp/h"), for
finding where the bytes go; its figures then include the profiler's own.
--options adds options to the dry and the real run (say --options=--no-cache:
the store of tallies is on by default, fresh for each size, and the real
run then finds there what the dry run judged; with hard links, the store
judges each of the four pictures once).
"""

import argparse
import os
import pathlib
import shlex
import shutil
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parent

# ext4 allows 65,000 names per inode; a fresh copy of each base picture is
# made well before that.
LINKS_PER_BASE = 50000
BASE_COLOURS = [(40, 90, 200), (30, 160, 60), (90, 90, 90), (20, 40, 120)]


def find_cli(build):
  if build:
    return pathlib.Path(build) / "src/cli/vesk-cli"
  for candidate in sorted(REPO.glob("build*/src/cli/vesk-cli")):
    return candidate
  sys.exit("no vesk-cli found: give --build")


def make_bases(folder):
  """Tiny JPEGs of flat non-skin colours with a little texture."""
  from PIL import Image  # Debian's python3-pil
  folder.mkdir(parents=True, exist_ok=True)
  bases = []
  for i, colour in enumerate(BASE_COLOURS):
    path = folder / f"base{i}.jpg"
    if not path.exists():
      image = Image.new("RGB", (160, 120), colour)
      for x in range(0, 160, 8):
        image.putpixel((x, (x * 7) % 120), (255, 255, 255))
      image.save(path, quality=70)
    bases.append(path)
  return bases


def folder_names(files, per_folder):
  """Year folders of up to 50 dated folders each."""
  folders = (files + per_folder - 1) // per_folder
  for f in range(folders):
    year = 2000 + f // 50
    day = f % 50
    yield f"{year}/{year}-{1 + day // 5:02d}-{1 + (day % 5) * 6:02d} import"


def build_tree(root, files, per_folder, bases_dir):
  done = root / ".complete"
  if done.exists():
    return
  if root.exists():
    shutil.rmtree(root)
  bases = make_bases(bases_dir)
  made = 0
  links = 0
  generation = 0
  current = list(bases)
  for folder in folder_names(files, per_folder):
    path = root / folder
    path.mkdir(parents=True)
    for _ in range(min(per_folder, files - made)):
      if links == LINKS_PER_BASE * len(bases):
        generation += 1
        current = []
        for b in bases:
          fresh = bases_dir / f"{b.stem}-{generation}.jpg"
          if not fresh.exists():
            shutil.copyfile(b, fresh)
          current.append(fresh)
        links = 0
      os.link(current[made % len(current)], path / f"IMG_{made:07d}.jpg")
      made += 1
      links += 1
  done.touch()


def timed(command, env, wrap):
  full = ["/usr/bin/time", "-f", "%M %e"] + wrap + command
  proc = subprocess.run(full, env=env, stdout=subprocess.DEVNULL,
                        stderr=subprocess.PIPE, text=True, check=False)
  last = proc.stderr.strip().splitlines()[-1] if proc.stderr.strip() else ""
  try:
    peak_kb, seconds = last.split()
    return proc.returncode, int(peak_kb) * 1024, float(seconds)
  except ValueError:
    sys.stderr.write(proc.stderr)
    return proc.returncode, 0, 0.0


def default_work(largest):
  # A copy is a page; the tree itself costs an inode and a name per file.
  need = largest * 6 * 1024
  shm = pathlib.Path("/dev/shm")
  if shm.is_dir() and shutil.disk_usage(shm).free > 2 * need:
    return shm / "vesk-bench-memory"
  return pathlib.Path("/tmp/vesk-bench-memory")


def main():
  parser = argparse.ArgumentParser()
  parser.add_argument("--build", default=None)
  parser.add_argument("--work", default=None)
  parser.add_argument("--sizes", default="100000,1000000")
  parser.add_argument("--per-folder", type=int, default=1000)
  parser.add_argument("--keep-tree", action="store_true",
                      help="copy into the same folders below DESTINATION")
  parser.add_argument("--delete-source", action="store_true",
                      help="the real run deletes its sources (undo puts "
                      "them back); the tree is made again for each run")
  parser.add_argument("--kinds", default="dry,real,undo")
  parser.add_argument("--wrap", default="",
                      help="a command to run each run under")
  parser.add_argument("--options", default="",
                      help="more options for the dry and the real run")
  parser.add_argument("--keep", action="store_true",
                      help="leave the trees in the work folder")
  args = parser.parse_args()

  cli = find_cli(args.build)
  sizes = [int(s) for s in args.sizes.split(",")]
  kinds = args.kinds.split(",")
  work = pathlib.Path(args.work) if args.work else default_work(max(sizes))
  work.mkdir(parents=True, exist_ok=True)
  usage = shutil.disk_usage(work)
  print(f"work folder {work}: {usage.free / 2**30:.1f} GiB free; "
        f"the largest real run needs about "
        f"{max(sizes) * 4.5 / 2**20:.1f} GiB")
  env = dict(os.environ)
  for var, sub in (("XDG_STATE_HOME", "state"), ("XDG_CACHE_HOME", "cache"),
                   ("XDG_CONFIG_HOME", "config")):
    env[var] = str(work / sub)
  wrap = shlex.split(args.wrap)
  flags = ["--quiet", "--move-non-skin"] + shlex.split(args.options)
  if args.keep_tree:
    flags.append("--keep-tree")

  rows = []
  for files in sizes:
    tree = work / f"tree-{files}"
    dest = work / f"dest-{files}"
    started = time.monotonic()
    build_tree(tree, files, args.per_folder, work / "bases")
    print(f"{files} files: tree ready in {time.monotonic() - started:.0f} s",
          flush=True)
    shutil.rmtree(work / "state", ignore_errors=True)
    shutil.rmtree(work / "cache", ignore_errors=True)
    if "dry" in kinds:
      rc, peak, sec = timed([str(cli), "--dry-run"] + flags +
                            [str(tree), str(dest)], env, wrap)
      rows.append((files, "dry run", rc, peak, sec))
    if "real" in kinds or "undo" in kinds:
      shutil.rmtree(dest, ignore_errors=True)
      real_flags = flags + (["--delete-source"] if args.delete_source else [])
      rc, peak, sec = timed([str(cli)] + real_flags + [str(tree), str(dest)],
                            env, wrap)
      rows.append((files, "real run", rc, peak, sec))
      if args.delete_source:
        (tree / ".complete").unlink(missing_ok=True)
    if "undo" in kinds:
      rc, peak, sec = timed([str(cli), "undo"], env, wrap)
      rows.append((files, "undo", rc, peak, sec))
    shutil.rmtree(dest, ignore_errors=True)
    if not args.keep:
      shutil.rmtree(tree, ignore_errors=True)
    for row in rows[-3:]:
      print_row(row)

  print("\n| files | command | exit | seconds | peak MB | per file |")
  print("| ---: | --- | ---: | ---: | ---: | ---: |")
  for row in rows:
    print_row(row)
  by_kind = {}
  for files, kind, _, peak, _ in rows:
    by_kind.setdefault(kind, []).append((files, peak))
  for kind, points in by_kind.items():
    for (n1, p1), (n2, p2) in zip(points, points[1:]):
      print(f"growth of {kind} from {n1} to {n2} files: "
            f"{(p2 - p1) / (n2 - n1):.0f} bytes a file")


def print_row(row):
  files, kind, rc, peak, sec = row
  print(f"| {files} | {kind} | {rc} | {sec:.1f} | {peak / 1e6:.0f} | "
        f"{peak / files:.0f} B |", flush=True)


if __name__ == "__main__":
  main()
