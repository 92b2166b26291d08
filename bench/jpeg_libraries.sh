#!/bin/bash
# The one-core figures of vesk_bench_load with other builds of the JPEG
# library, side by side in one run: each program on a core of its own, all
# at once, so that they share the machine's state. Each set of ratios is
# against the decode-only loop of the same library ((b), linked or loaded
# the same way), so it tells whether the grid route keeps its lead there.
#
#   default  the build against the installed library
#   jpeg8    built against libjpeg-turbo with the jpeg8 interface
#   nosimd   the default build with libjpeg-turbo without SIMD first on
#            LD_LIBRARY_PATH
#   patched  the default build with a copy of the installed library whose
#            version texts are changed first on LD_LIBRARY_PATH
#
# The libraries and builds are made (and their picture tests run) by
# scripts/other_jpeg.sh --bench. Figures only: nothing here fails on a timing.
#
# Usage: bench/jpeg_libraries.sh [--corpus DIR] [--rounds N]
#                                [--cpus "A B C D"] [--prefix PREFIX]
#                                [--work DIR] [--out DIR]
#   --corpus  folder of make_corpus.py (default /tmp/vesk-bench-corpus)
#   --rounds  vesk_bench_load's rounds, best kept (default 3)
#   --cpus    the four cores, one per program (default the last four)
#   --prefix  build folders PREFIX-default and PREFIX-jpeg8 (default
#             build-jpeg)
#   --work    scripts/other_jpeg.sh's folder (default /tmp/vesk-other-jpeg)
#   --out     where each program's whole output is kept (default a
#             temporary folder, printed)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
corpus=/tmp/vesk-bench-corpus
rounds=3
cores=$(nproc)
cpus="$((cores - 4)) $((cores - 3)) $((cores - 2)) $((cores - 1))"
prefix=build-jpeg
work=/tmp/vesk-other-jpeg
out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --corpus) corpus=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --prefix) prefix=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "usage: $0 [--corpus DIR] [--rounds N] [--cpus \"A B C D\"]" \
            "[--prefix PREFIX] [--work DIR] [--out DIR]" >&2
       exit 2 ;;
  esac
done
[ -d "$corpus/load" ] || /usr/bin/python3 "$here/make_corpus.py" "$corpus"
[ -n "$out" ] || out=$(mktemp -d /tmp/vesk-jpeg-libraries.XXXXXX)
mkdir -p "$out"
cd "$repo"
scripts/other_jpeg.sh --bench --prefix "$prefix" --default "$prefix-default" \
  --work "$work" >"$out/build.log" 2>&1 ||
  { tail -20 "$out/build.log" >&2; exit 1; }
work=$(cd "$work" && pwd)

read -r -a cpu <<<"$cpus"
[ ${#cpu[@]} -eq 4 ] || { echo "--cpus needs four cores" >&2; exit 2; }
labels=(default jpeg8 nosimd patched)
builds=("$prefix-default" "$prefix-jpeg8" "$prefix-default" "$prefix-default")
paths=("" "" "$work/nosimd/lib" "$work/patched")
for i in 0 1 2 3; do
  LD_LIBRARY_PATH=${paths[$i]} "${builds[$i]}/src/cli/vesk-cli" --version |
    sed -n "s/^JPEG: /${labels[$i]}: /p"
done | tee "$out/versions.txt"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
pids=()
for i in 0 1 2 3; do
  LD_LIBRARY_PATH=${paths[$i]} taskset -c "${cpu[$i]}" \
    "${builds[$i]}/bench/vesk_bench_load" --rounds "$rounds" --cpu "${cpu[$i]}" \
    --no-memory "$corpus" >"$out/${labels[$i]}.txt" 2>"$out/${labels[$i]}.err" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

# From each program's tables of categories (load/, then photos/ when
# make_photos.py has made it): the sums of its baseline JPEG categories, of
# its progressive ones, and of every file.
/usr/bin/python3 - "$out" "${labels[@]}" <<'EOF'
import sys
out, labels = sys.argv[1], sys.argv[2:]
groups = [
    (0, "baseline", ("jpeg-420", "jpeg-422", "jpeg-444")),
    (0, "progressive", ("jpeg-progressive",)), (0, "all of load/", ("total",)),
    (1, "photos: baseline", ("phone", "camera")),
    (1, "photos: progressive", ("web",)), (1, "all of photos/", ("total",))]
tables = {}
for label in labels:
    tables[label] = []
    for line in open(f"{out}/{label}.txt"):
        f = line.split()
        if f[:3] == ["category", "files", "MPix"]:
            tables[label].append({})
        elif len(f) == 9 and f[1].isdigit() and tables[label]:
            tables[label][-1][f[0]] = f
print("\n| files | library | (b) decode ms | step 10 / (b) | step 40 / (b) |")
print("|---|---|---|---|---|")
for table, group, cats in groups:
    for label in labels:
        if table >= len(tables[label]):
            continue
        rows = tables[label][table]
        files = sum(int(rows[c][1]) for c in cats)
        s10, s40, b = (sum(float(rows[c][i]) for c in cats) for i in (4, 5, 6))
        print(f"| {group} ({files}) | {label} | {b:.1f} | {s10 / b:.3f} |"
              f" {s40 / b:.3f} |")
EOF
echo "(each program's output in $out)"
