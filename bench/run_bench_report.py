#!/usr/bin/python3
"""Prints run_bench.sh's table and ratios from hyperfine's JSON and the
peak memory figures. Usage: run_bench_report.py TIMES PLAIN RSS PICTURES"""

import json
import sys


def mb(kb):
    return int(kb) / 1024 if kb.strip().isdigit() else float("nan")


def main():
    times = (json.load(open(sys.argv[1]))["results"] +
             json.load(open(sys.argv[2]))["results"])
    rss = {}
    for line in open(sys.argv[3]):
        name, all_kb, base_kb = line.rstrip("\n").split("\t")
        rss[name] = (all_kb, base_kb)
    pictures = int(sys.argv[4])
    t = {r["command"]: r for r in times}

    print(f"{'command':<20} {'best s':>8} {'mean s':>8} {'± s':>6} "
          f"{'pict/s':>7} {'peak MB':>8} {'no-prog MB':>10}")
    for r in times:
        name = r["command"]
        a, b = rss.get(name, ("", ""))
        print(f"{name:<20} {r['min']:8.3f} {r['mean']:8.3f} "
              f"{r.get('stddev') or 0:6.3f} {pictures / r['min']:7.1f} "
              f"{mb(a):8.1f} {mb(b):10.1f}")
    print("(best and mean of the timed runs; peak MB: one run on the whole "
          "tree;\n no-prog MB: one run on the same tree without its "
          "progressive JPEGs)")

    base = t["decode-only"]["min"]
    print("\nratios (best runs):")
    for name in ["jobs 1 (one core)", "jobs 1"]:
        r = t[name]["min"] / base
        print(f"  {name + ' / decode-only':<34} {r:6.3f}  (target <= 1.15: "
              f"{'met' if r <= 1.15 else 'MISSED'})")
    one = t["jobs 1"]["min"]
    for name, r in t.items():
        if not name.startswith("jobs ") or "(" in name or name == "jobs 1":
            continue
        n = int(name.split()[1])
        s = one / r["min"]
        machine = base / t[f"decode-only x{n}"]["min"]
        print(f"  {'speed-up ' + name:<34} {s:6.2f}x (target >= "
              f"{0.8 * n:.1f}x: {'met' if s >= 0.8 * n else 'MISSED'}; "
              f"decode-only on {n} threads: {machine:.2f}x)")
    print(f"  {'plain_sort.py / decode-only':<34} "
          f"{t['plain_sort.py']['min'] / base:6.3f}")

    print("\npeak memory of vesk-cli on the tree without progressive JPEGs "
          "(target: 64 MB + 16 MB per worker):")
    for name, (a, b) in rss.items():
        if not name.startswith("jobs"):
            continue
        n = int(name.split()[1])
        limit = 64 + 16 * n
        m = mb(b)
        print(f"  {name:<20} {m:7.1f} MB  (target < {limit} MB: "
              f"{'met' if 0 < m < limit else 'MISSED'}); whole tree "
              f"{mb(a):.1f} MB")


if __name__ == "__main__":
    main()
