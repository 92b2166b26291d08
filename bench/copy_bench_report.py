#!/usr/bin/python3
"""Prints copy_bench.sh's tables from hyperfine's JSON exports.

Usage: copy_bench_report.py GROUPS
GROUPS holds one tab-separated line per tree timed:
  GROUP LABEL PICTURES WRITTEN JSON...
(copy_bench.sh has checked every run's exit status). The ratios are of the
best runs, as in run_bench.sh; the mean and its standard deviation are shown
beside each figure. Nothing here fails on a timing."""

import json
import sys


def load(path):
  return {r["command"]: r for r in json.load(open(path))["results"]}


def fig(r):
  return f"{r['min']:.3f} ({r['mean']:.3f} ± {r.get('stddev') or 0:.3f})"


def verdict(ratio, limit, at_most=True):
  ok = ratio <= limit if at_most else ratio >= limit
  sign = "≤" if at_most else "≥"
  return f"{sign} {limit:g}: {'met' if ok else 'MISSED'}"


def main():
  groups = [line.rstrip("\n").split("\t") for line in open(sys.argv[1])]
  copy = [p for p in groups if p[0] == "copy"]
  if copy:
    print("### Copying runs against their dry runs\n")
    print("Seconds: best of the timed runs (mean ± standard deviation). "
          "The ratio is of the best runs.\n")
    print("| tree | pictures | written | destination | copying run | "
          "dry run (reference) | copying / dry run | target |")
    print("|---|---|---|---|---|---|---|---|")
    for _, label, pictures, written, empty, filled in copy:
      for dest, path in [("empty", empty), ("filled (overwrites)", filled)]:
        t = load(path)
        key = "empty" if dest == "empty" else "filled"
        c, d = t[f"copying, {key}"], t[f"dry run, {key}"]
        r = c["min"] / d["min"]
        print(f"| {label} | {pictures} | {written} | {dest} | {fig(c)} | "
              f"{fig(d)} | {r:.3f} | {verdict(r, 1.3)} |")
    print()

  names = {p[1]: p for p in groups if p[0] == "names"}
  if names:
    t = load(names["cover"][4])
    print("### One name met 2,000 times\n")
    print(f"cover/: {names['cover'][2]} pictures all named cover.jpg, "
          f"{names['cover'][3]} copies written; names/: the same files under "
          f"{names['names'][2]} different names, {names['names'][3]} copies "
          "written. Seconds, best (mean ± standard deviation).\n")
    print("| run | cover.jpg × 2,000 | 2,000 names (reference) | "
          "cover.jpg / names | target |")
    print("|---|---|---|---|---|")
    for run, target in [("copying", True), ("dry run", False)]:
      a, b = t[f"{run}, cover.jpg"], t[f"{run}, names"]
      r = a["min"] / b["min"]
      print(f"| {run} | {fig(a)} | {fig(b)} | {r:.3f} | "
            f"{verdict(r, 1.5) if target else 'for reference'} |")
    print()

  tiny = [p for p in groups if p[0] == "tiny"]
  if tiny:
    _, _, pictures, _, path = tiny[0]
    t = load(path)
    jobs = sorted(int(k.split()[1]) for k in t if k.startswith("jobs "))
    print(f"### {int(pictures):,} tiny pictures, `--dry-run --jobs N`\n")
    print("Seconds, best (mean ± standard deviation); the decode-only loop "
          "on N threads is what the machine itself gives the decoding of "
          "the same files at that moment.\n")
    print("| --jobs N | vesk-cli --dry-run | pictures/s | decode-only, N "
          "threads (reference) | decode-only / vesk-cli | target |")
    print("|---|---|---|---|---|---|")
    for n in jobs:
      v, d = t[f"jobs {n}"], t[f"decode-only x{n}"]
      r = d["min"] / v["min"]
      print(f"| {n} | {fig(v)} | {int(pictures) / v['min']:,.0f} | {fig(d)} "
            f"| {r:.3f} | {verdict(r, 0.9, at_most=False)} |")
    top = jobs[-1]
    s = t["jobs 1"]["min"] / t[f"jobs {top}"]["min"]
    m = t["decode-only x1"]["min"] / t[f"decode-only x{top}"]["min"]
    print(f"\nSpeed-up of `--jobs {top}` over `--jobs 1`: {s:.2f}x (target "
          f"{verdict(s, 3, at_most=False)}); the decode-only loop's on "
          f"{top} threads: {m:.2f}x.")


if __name__ == "__main__":
  main()
