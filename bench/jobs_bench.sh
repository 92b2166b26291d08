#!/bin/bash
# `vesk-cli --dry-run --jobs N` against the machine's own N-process decode
# ceiling, side by side in one run: for each N, N processes of the
# decode-only loop (vesk_bench_decode) started together over disjoint
# shares of the tree, and vesk-cli with N workers over the whole tree. The
# shares are cut from each file's own decoding time on one core (largest
# first, each to the share with the least so far), so the ceiling is what a
# well-balanced static split gets from the cores at that moment.
#
#   ceiling speed-up(N) = decode-only, one process / N processes side by side
#   vesk speed-up(N)    = vesk-cli --jobs 1 / vesk-cli --jobs N
#   ratio(N)            = vesk speed-up / ceiling speed-up   (target >= 0.9)
#
# Also shown: the slowest single file's decoding time, under which neither
# can finish, and the time vesk-cli would take if its N workers were as
# busy from start to end as at one worker (its one-worker time over N, or
# the slowest file, whichever is more): what is left between that and the
# measured time is waiting, the tail where one large picture finishes last.
# Figures only: nothing here fails on a timing.
#
# Usage: bench/jobs_bench.sh [--build DIR] [--corpus DIR] [--runs N]
#                            [--jobs "2 4 8 ..."] [--cli LABEL=PATH]...
#   --build   build folder holding src/cli/vesk-cli and bench/ (as
#             run_bench.sh)
#   --corpus  folder of make_corpus.py (default /tmp/vesk-bench-corpus);
#             its tree/ is timed, or --tree DIR instead
#   --runs    timed rounds, the best of each command kept (default 3)
#   --jobs    the N to time (default "2 4 8 CORES")
#   --cli     a vesk-cli to time, by label (repeat to compare builds in one
#             run; default: the build's own, labelled "vesk")
#   --make-late DIR  times DIR, a tree where large pictures come last (made
#             when missing): the JPEGs under 50 KB of the corpus's
#             load/small, 60 copies each in six folders (2,880 files), then
#             a folder holding the three slowest pictures of tree/ (links)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
build=""
corpus=/tmp/vesk-bench-corpus
tree=""
runs=3
cores=$(nproc)
jobs_list="2 4 8 $cores"
clis=()
late=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --corpus) corpus=$2; shift 2 ;;
    --tree) tree=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --jobs) jobs_list=$2; shift 2 ;;
    --cli) clis+=("$2"); shift 2 ;;
    --make-late) late=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--corpus DIR] [--tree DIR] [--runs N]" \
            "[--jobs \"2 4 8\"] [--cli LABEL=PATH]... [--make-late DIR]" >&2
       exit 2 ;;
  esac
done
. "$here/bench_tools.sh"
find_bench_tools
[ ${#clis[@]} -gt 0 ] || clis=("vesk=$cli")
if [ -z "$tree" ] || [ -n "$late" ]; then
  [ -d "$corpus/tree" ] || "$python" "$here/make_corpus.py" "$corpus"
  tree=$corpus/tree
fi
if [ -n "$late" ] && [ ! -d "$late/zz" ]; then
  mkdir -p "$late/zz"
  for d in 0 1 2 3 4 5; do
    mkdir -p "$late/d$d"
    for f in "$corpus"/load/small/*.jpg; do
      [ "$(stat -c %s "$f")" -lt 50000 ] || continue
      b=$(basename "$f" .jpg)
      for i in $(seq 0 59); do cp "$f" "$late/d$d/${b}_$i.jpg"; done
    done
  done
  "$decode" "$tree" --times "$late.times" >/dev/null
  n=0
  for f in $(sort -gr "$late.times" | head -3 | cut -f2); do
    ln "$f" "$late/zz/big$n.jpg"; n=$((n + 1))
  done
  rm -f "$late.times"
fi
[ -z "$late" ] || tree=$late
dest=$(mktemp -u /tmp/vesk-jobs-dest.XXXXXX)  # --dry-run never creates it
work=$(mktemp -d /tmp/vesk-jobs-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
# Seconds of one command, its output thrown away (vesk-cli exits 1 on a
# tree with files that are no pictures).
timed() {
  local t0 t1
  t0=$(now)
  "$@" >/dev/null 2>&1 || [ $? -le 1 ]
  t1=$(now)
  echo "$t1 - $t0" | bc -l
}
# Seconds from starting N decode-only processes, one per share, to the
# last one's end.
timed_shares() {
  local n=$1 t0 t1 k pids=()
  t0=$(now)
  for k in $(seq 0 $((n - 1))); do
    "$decode" "$tree" --no-pin --files "$work/share-$n-$k" \
      >/dev/null 2>&1 &
    pids+=($!)
  done
  wait "${pids[@]}"
  t1=$(now)
  echo "$t1 - $t0" | bc -l
}
best() { sort -g | head -1; }

echo "vesk-cli --jobs N against N decode-only processes:" \
     "$(date -u '+%Y-%m-%d %H:%M UTC'), $cores cores," \
     "load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "tree: $tree"
# Each file's decoding time on one core, for the shares (a warm-up too).
"$decode" "$tree" --times "$work/times" | sed 's/^/  /'
for n in $jobs_list; do
  "$python" - "$work/times" "$n" "$work/share-$n" <<'EOF'
import heapq, sys
times = []
for line in open(sys.argv[1]):
    seconds, path = line.rstrip("\n").split("\t", 1)
    times.append((float(seconds), path))
n = int(sys.argv[2])
shares = [(0.0, k, []) for k in range(n)]
heapq.heapify(shares)
for seconds, path in sorted(times, reverse=True):
    total, k, files = heapq.heappop(shares)
    files.append(path)
    heapq.heappush(shares, (total + seconds, k, files))
for total, k, files in shares:
    with open(f"{sys.argv[3]}-{k}", "w") as out:
        out.write("".join(p + "\n" for p in sorted(files)))
EOF
done
slowest=$(sort -g "$work/times" | tail -1)
echo "slowest file: $slowest"
slowest_s=${slowest%%$'\t'*}

# Every command once per round, in the same order, the best round kept.
declare -A sum
for r in $(seq "$runs"); do
  timed "$decode" "$tree" --no-pin >> "$work/decode-1"
  for n in $jobs_list; do timed_shares "$n" >> "$work/decode-$n"; done
  for entry in "${clis[@]}"; do
    label=${entry%%=*}; path=${entry#*=}
    # The decoding is what is timed: a build that keeps a store of tallies
    # runs without it (a rerun would judge from the store).
    no_store=()
    if "$path" --help 2>&1 | grep -q -- --no-cache; then no_store=(--no-cache); fi
    for n in 1 $jobs_list; do
      timed "$path" --dry-run --quiet "${no_store[@]}" --jobs "$n" "$tree" \
        "$dest" >> "$work/$label-$n"
    done
  done
done

d1=$(best < "$work/decode-1")
printf '\n| N | decode-only N processes s | ceiling speed-up'
for entry in "${clis[@]}"; do
  label=${entry%%=*}
  printf ' | %s s | %s speed-up | %s ratio | %s if always busy s' \
    "$label" "$label" "$label" "$label"
done
printf ' |\n|---|---|---'
for entry in "${clis[@]}"; do printf '|---|---|---|---'; done
printf '|\n'
for n in 1 $jobs_list; do
  dn=$d1
  [ "$n" = 1 ] || dn=$(best < "$work/decode-$n")
  ceiling=$(echo "$d1 / $dn" | bc -l)
  printf '| %s | %.3f | %.2fx' "$n" "$dn" "$ceiling"
  for entry in "${clis[@]}"; do
    label=${entry%%=*}
    v1=$(best < "$work/$label-1")
    vn=$(best < "$work/$label-$n")
    busy=$(echo "x = $v1 / $n; if (x < $slowest_s) x = $slowest_s; x" | bc -l)
    printf ' | %.3f | %.2fx | %.3f | %.3f' "$vn" "$(echo "$v1 / $vn" | bc -l)" \
      "$(echo "($v1 / $vn) / $ceiling" | bc -l)" "$busy"
  done
  printf ' |\n'
done
echo "(best of $runs rounds; load average after: $(cut -d' ' -f1-3 /proc/loadavg))"
