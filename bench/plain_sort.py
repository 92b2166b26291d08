#!/usr/bin/python3
"""The plain way a user might sort a tree by skin colour: Pillow and NumPy.

Decodes every picture in full, takes the grid by slicing [::A, ::A] and
applies the same rule with the same single-precision steps as far as plain
NumPy allows: channels, tolerance and margin are float32, each bound is
worked out in double precision from the float32 values and rounded to float32
once before its strict comparison, the share is a double rounded half to even.

Prints one JSON line per picture file (path, verdict, width, height, samples,
skin_samples, share_permille), in the walk's order, and with --compare
REPORT the number of verdicts that differ from a vesk-cli JSON Lines report.

Usage: plain_sort.py [--permit N] [--determine N] [--accuracy N]
                     [--thumbnail N] [--banner N] [--compare REPORT]
                     [--out FILE] TARGET
"""

import argparse
import json
import os
import sys

import numpy as np
from PIL import Image

# A plain script decodes whatever size it meets.
Image.MAX_IMAGE_PIXELS = None

F32 = np.float32


def walk(target):
    """Picture files: ordinary files ending in .jpg, .jpeg or .bmp."""
    for folder, subfolders, files in os.walk(target):
        subfolders.sort(key=lambda n: (n.lower(), n))
        for name in sorted(files, key=lambda n: (n.lower(), n)):
            if name.startswith("."):
                continue
            if os.path.splitext(name)[1].lower() not in (".jpg", ".jpeg",
                                                         ".bmp"):
                continue
            path = os.path.join(folder, name)
            if os.path.isfile(path):
                yield path


def single(x):
    """A double-precision value rounded to single precision once."""
    return F32(np.float64(x))


class Rule:
    def __init__(self, permit):
        self.g = F32(permit) / F32(10)
        self.h = F32(2) - self.g
        g = np.float64(self.g)
        h = np.float64(self.h)
        self.three_h = np.float64(3) * h
        self.s_min = single(100 * h)
        self.b_lo, self.b_hi = single(177 - 97 * g), single(177 + 74 * g)
        self.g_lo, self.g_hi = single(199 - 117 * g), single(199 + 63 * g)
        self.r_lo, self.r_hi = single(241 - 129 * g), single(241 + 14 * g)

    def skin_count(self, rgb):
        r = rgb[..., 0].astype(F32)
        g = rgb[..., 1].astype(F32)
        b = rgb[..., 2].astype(F32)
        # G + 3h and B + 3h in double from the float32 values, then float32.
        ok = r > (g.astype(np.float64) + self.three_h).astype(F32)
        ok &= g > (b.astype(np.float64) + self.three_h).astype(F32)
        s = np.abs(b - g) + np.abs(b - r) + np.abs(r - g)
        ok &= s > self.s_min
        rb = r - b
        ok &= (rb < 150) & (rb > 13)
        ok &= (b > self.b_lo) & (b < self.b_hi)
        ok &= (g > self.g_lo) & (g < self.g_hi)
        ok &= (r > self.r_lo) & (r < self.r_hi)
        return int(np.count_nonzero(ok))


def judge(path, args, rule):
    out = {"path": path}
    try:
        with Image.open(path) as im:
            rgb = np.asarray(im.convert("RGB"))
    except Exception as e:  # a file that holds no loadable picture
        out.update(verdict="error", error_message=str(e))
        return out
    h, w = rgb.shape[:2]
    out.update(width=w, height=h)
    limit = single(args.banner / 10)
    if single(w / h) >= limit or single(h / w) >= limit:
        out["verdict"] = "banner"
        return out
    if w <= args.thumbnail or h <= args.thumbnail:
        out["verdict"] = "thumbnail"
        return out
    grid = rgb[::args.accuracy, ::args.accuracy]
    n = grid.shape[0] * grid.shape[1]
    skin = rule.skin_count(grid)
    m = round(np.float64(skin) / np.float64(n) * 1000.0)  # half to even
    out.update(samples=n, skin_samples=skin, share_permille=m,
               verdict="skin" if m > 10 * args.determine else "nonskin")
    return out


def compare(mine, report_path):
    """Returns the verdicts and the skin-sample counts that differ."""
    theirs = {}
    with open(report_path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line:
                rec = json.loads(line)
                theirs[os.path.abspath(rec["path"])] = rec
    differ = counts_differ = 0
    for rec in mine:
        other = theirs.pop(os.path.abspath(rec["path"]), {})
        verdict = other.get("verdict", "(missing)")
        if verdict != rec["verdict"]:
            differ += 1
            print(f"differs: {rec['path']}: plain {rec['verdict']}, "
                  f"vesk-cli {verdict}", file=sys.stderr)
        # The counts say more than the verdict: a rule that differs in a
        # bound shows here long before it turns a verdict.
        if (other.get("samples"), other.get("skin_samples")) != (
                rec.get("samples"), rec.get("skin_samples")):
            counts_differ += 1
            print(f"counts differ: {rec['path']}: plain "
                  f"{rec.get('skin_samples')}/{rec.get('samples')}, vesk-cli "
                  f"{other.get('skin_samples')}/{other.get('samples')}",
                  file=sys.stderr)
    for path, other in theirs.items():
        differ += 1
        print(f"differs: {path}: plain (missing), vesk-cli "
              f"{other['verdict']}", file=sys.stderr)
    return differ, counts_differ


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--permit", type=int, default=15)
    p.add_argument("--determine", type=int, default=5)
    p.add_argument("--accuracy", type=int, default=10)
    p.add_argument("--thumbnail", type=int, default=100)
    p.add_argument("--banner", type=int, default=30)
    p.add_argument("--compare", metavar="REPORT")
    p.add_argument("--out", metavar="FILE")
    p.add_argument("target")
    args = p.parse_args()
    rule = Rule(args.permit)
    results = [judge(path, args, rule) for path in walk(args.target)]
    out = open(args.out, "w", encoding="utf-8") if args.out else sys.stdout
    for rec in results:
        out.write(json.dumps(rec, ensure_ascii=False) + "\n")
    if args.out:
        out.close()
    if args.compare:
        differ, counts_differ = compare(results, args.compare)
        print(f"verdicts differing from vesk-cli: {differ} of {len(results)}")
        print(f"skin-sample counts differing from vesk-cli: {counts_differ} "
              f"of {len(results)}")


if __name__ == "__main__":
    main()
