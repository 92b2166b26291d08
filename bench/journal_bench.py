#!/usr/bin/python3
"""What the run's journal costs where it is written: real runs of vesk-cli
over the benchmark tree (copying, not dry runs), each beside the same run
whose journal goes to a tmpfs (XDG_STATE_HOME there), where its writes and
flushes cost next to nothing. Both sides hash the copies, as every real run
does, so the difference is the journal's writing on the state folder's
disk. Figures only: nothing here fails on a timing.

  bench/journal_bench.py [--build DIR] [--corpus DIR] [--rounds N]
                         [--work DIR] [--tmpfs DIR]
                         [--kinds copy,copy-most,move-most]

Three kinds of run, each with its journal on disk and on the tmpfs:
  copy        the default settings (the skin pictures copied)
  copy-most   --move-non-skin (most of the tree copied)
  move-most   --move-non-skin --delete-source, on a tree of hard links to
              the corpus (each source deleted after its copy: a journal line
              written and flushed before each deletion)
The runs are interleaved round by round, in an order that alternates, so
that a machine whose load drifts weighs on both sides alike; every run
starts with an empty destination and an empty state folder. The figures are
the median, the mean and the best of the rounds, and the cost of the journal
on disk as the ratio of the medians.
"""

import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parent


def main():
  parser = argparse.ArgumentParser()
  parser.add_argument("--build", default=None)
  parser.add_argument("--corpus", default="/tmp/vesk-bench-corpus")
  parser.add_argument("--rounds", type=int, default=8)
  parser.add_argument("--work", default="/tmp/vesk-bench-journal")
  parser.add_argument("--tmpfs", default="/dev/shm",
                      help="a folder on a tmpfs for the other side's journal")
  parser.add_argument("--kinds", default="copy,copy-most,move-most",
                      help="the kinds of run to time, comma-separated")
  args = parser.parse_args()
  build = pathlib.Path(args.build) if args.build else next(
      (b for b in (REPO / "build-bench", REPO / "build") if b.is_dir()),
      REPO / "build")
  cli = pathlib.Path(os.environ.get("VESK_CLI", build / "src/cli/vesk-cli"))
  if not cli.is_file():
    sys.exit(f"missing {cli}: build the target vesk-cli")
  tree = pathlib.Path(args.corpus) / "tree"
  if not tree.is_dir():
    subprocess.run(["/usr/bin/python3", str(HERE / "make_corpus.py"),
                    args.corpus], check=True)
  work = pathlib.Path(args.work)
  shutil.rmtree(work, ignore_errors=True)
  work.mkdir(parents=True)
  destination = work / "out"
  on_disk = work / "state"
  in_memory = pathlib.Path(args.tmpfs) / "vesk-bench-journal-state"
  if not on_tmpfs(in_memory.parent):
    sys.exit(f"{in_memory.parent} is not on a tmpfs: name one with --tmpfs")
  linked = work / "linked"

  kinds = {
      "copy": [],
      "copy-most": ["--move-non-skin"],
      "move-most": ["--move-non-skin", "--delete-source"],
  }
  kinds = {k: kinds[k] for k in args.kinds.split(",")}

  def prepare(kind):
    shutil.rmtree(destination, ignore_errors=True)
    shutil.rmtree(on_disk, ignore_errors=True)
    shutil.rmtree(in_memory, ignore_errors=True)
    if kind.startswith("move"):
      shutil.rmtree(linked, ignore_errors=True)
      subprocess.run(["cp", "-al", str(tree), str(linked)], check=True)

  def run(kind, journal):
    """One run; `journal` True puts its journal on disk, False on the tmpfs."""
    prepare(kind)
    state = on_disk if journal else in_memory
    env = dict(os.environ, XDG_STATE_HOME=str(state), LC_ALL="C.UTF-8")
    env.pop("LANGUAGE", None)
    source = linked if kind.startswith("move") else tree
    command = [str(cli), "--quiet", *kinds[kind], str(source), str(destination)]
    start = time.perf_counter()
    result = subprocess.run(command, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    elapsed = time.perf_counter() - start
    # The tree holds files that are no pictures: status 1 is its due.
    if result.returncode > 1:
      sys.exit(f"{' '.join(command)} failed ({result.returncode}):\n"
               f"{result.stderr}")
    runs = state / "vesk" / "runs"
    if not (runs.is_dir() and list(runs.glob("*.jsonl"))):
      sys.exit(f"{kind}: no journal in {runs}")
    copied = sum(1 for _ in destination.iterdir())
    return elapsed, copied

  # Every file of the tree in the page cache before anything is timed.
  for path in tree.rglob("*"):
    if path.is_file():
      path.read_bytes()
  for kind in kinds:
    run(kind, True)  # warm-up

  times = {(kind, j): [] for kind in kinds for j in (True, False)}
  copies = {}
  print(f"vesk-cli journal benchmark: {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}")
  print(f"tree: {tree} ({sum(1 for p in tree.rglob('*') if p.is_file())} files); "
        f"destination on {destination.parent} ({os.cpu_count()} cores)")
  print(f"load average before: {open('/proc/loadavg').read().strip()}")
  for r in range(args.rounds):
    for kind in kinds:
      order = (True, False) if r % 2 == 0 else (False, True)
      for journal in order:
        elapsed, copied = run(kind, journal)
        times[(kind, journal)].append(elapsed)
        copies[kind] = copied
  print(f"load average after:  {open('/proc/loadavg').read().strip()}")
  print()
  print(f"{'run':<11} {'copies':>6} {'journal':>8} {'median s':>9} "
        f"{'mean s':>8} {'best s':>8}")
  for kind in kinds:
    for journal in (True, False):
      t = times[(kind, journal)]
      print(f"{kind:<11} {copies[kind]:>6} {'disk' if journal else 'tmpfs':>8} "
            f"{statistics.median(t):9.3f} {statistics.mean(t):8.3f} "
            f"{min(t):8.3f}")
  print()
  print(f"journal on disk against tmpfs ({args.rounds} rounds; target at "
        "most +3 %):")
  for kind in kinds:
    on, off = times[(kind, True)], times[(kind, False)]
    median = statistics.median(on) / statistics.median(off) - 1
    mean = statistics.mean(on) / statistics.mean(off) - 1
    best = min(on) / min(off) - 1
    print(f"  {kind:<11} median {median:+6.1%}   mean {mean:+6.1%}   "
          f"best {best:+6.1%}")
  shutil.rmtree(work, ignore_errors=True)
  shutil.rmtree(in_memory, ignore_errors=True)


def on_tmpfs(folder):
  """Whether `folder` lies on a tmpfs, by the longest mount point above it."""
  folder = os.path.realpath(folder)
  best, kind = "", ""
  with open("/proc/mounts") as mounts:
    for line in mounts:
      fields = line.split()
      point = fields[1]
      inside = folder == point or folder.startswith(point.rstrip("/") + "/")
      if inside and len(point) >= len(best):
        best, kind = point, fields[2]
  return kind == "tmpfs"


if __name__ == "__main__":
  main()
