#!/bin/bash
# End-to-end benchmark of `vesk-cli --dry-run` on a tree of real-size
# photographs, side by side in one run with:
#   - the decode-only loop on one core over the same files (the physical
#     limit: every JPEG decoded with libjpeg-turbo's defaults into a strip
#     buffer, every BMP read whole, pixels thrown away);
#   - vesk-cli --jobs 1 (pinned to the same one core, and unpinned), and
#     --jobs 2, 4 and every core;
#   - a plain Pillow + NumPy script (plain_sort.py) doing the same job,
#     whose verdicts must agree with vesk-cli's on every file;
# with the peak memory of each. Figures only: nothing here fails on a timing.
#
# Usage: bench/run_bench.sh [--build DIR] [--corpus DIR] [--runs N] [--cpu N]
#   --build   build folder holding src/cli/vesk-cli and bench/ (default:
#             build-bench beside this script's checkout, else build)
#   --corpus  folder of make_corpus.py (default /tmp/vesk-bench-corpus;
#             made when missing)
#   --runs    timed runs of each command, best and mean shown (default 3)
#   --cpu     the one core for the one-core figures (default: the last)
#   --more-settings  also compare plain_sort.py with vesk-cli at four other
#             settings (tolerance, share, step, both size limits; about a
#             minute each)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
build=""
corpus=/tmp/vesk-bench-corpus
runs=3
cores=$(nproc)
cpu=$((cores - 1))
more_settings=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --corpus) corpus=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --cpu) cpu=$2; shift 2 ;;
    --more-settings) more_settings=1; shift ;;
    *) echo "usage: $0 [--build DIR] [--corpus DIR] [--runs N] [--cpu N]" \
            "[--more-settings]" >&2
       exit 2 ;;
  esac
done
. "$here/bench_tools.sh"
find_bench_tools hyperfine taskset /usr/bin/time
if [ ! -d "$corpus/tree" ]; then
  "$python" "$here/make_corpus.py" "$corpus"
fi
tree=$corpus/tree
dest=$(mktemp -u /tmp/vesk-bench-dest.XXXXXX)  # --dry-run never creates it
work=$(mktemp -d /tmp/vesk-bench-run.XXXXXX)
trap 'rm -rf "$work"' EXIT
# The benchmark times decoding: a store of tallies would turn every rerun
# into look-ups, so it is kept out where the build has one.
nocache=
if "$cli" --help 2>&1 | grep -q -- --no-cache; then nocache=--no-cache; fi

echo "vesk-cli end-to-end benchmark: $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "tree: $tree"
"$decode" "$tree" --cpu "$cpu" | sed 's/^/  /'
echo "  $(find "$tree" -type f | wc -l) files in" \
     "$(find "$tree" -type d | wc -l) folders;" \
     "$(du -sh "$tree" | cut -f1) on disk; $cores cores;" \
     "one-core figures on CPU $cpu"
# Every file in the page cache before anything is timed.
find "$tree" -type f -exec cat {} + >/dev/null

# The verdicts first: vesk-cli's report, the same with one worker, and the
# plain script's judgement of the same tree.
set +e
"$cli" --dry-run --quiet $nocache --jobs "$cores" --report - "$tree" "$dest" \
  >"$work/report.jsonl" 2>"$work/cli.err"
status=$?
"$cli" --dry-run --quiet $nocache --jobs 1 --report - "$tree" "$dest" \
  >"$work/report1.jsonl" 2>/dev/null
set -e
echo
echo "vesk-cli exit status $status ($(wc -l <"$work/report.jsonl") report" \
     "lines; 1 means some files were not pictures, as the tree holds)"
if [ "$status" -gt 1 ]; then
  echo "vesk-cli failed:" >&2
  cat "$work/cli.err" >&2
  exit 1
fi
if cmp -s "$work/report.jsonl" "$work/report1.jsonl"; then
  echo "reports with --jobs 1 and --jobs $cores: identical"
else
  echo "reports with --jobs 1 and --jobs $cores: DIFFER"
fi
"$python" "$here/plain_sort.py" --out "$work/plain.jsonl" \
  --compare "$work/report.jsonl" "$tree" 2>"$work/differ.txt"
head -20 "$work/differ.txt"
"$python" - "$work/report.jsonl" <<'EOF'
import collections, json, sys
counts = collections.Counter(json.loads(l)["verdict"] for l in open(sys.argv[1]))
print("vesk-cli verdicts:", ", ".join(f"{k} {v}" for k, v in sorted(counts.items())))
EOF

if [ "$more_settings" = 1 ]; then
  for set in "--permit 12 --determine 3 --accuracy 7" \
             "--permit 17 --determine 12 --accuracy 1 --thumbnail 300 --banner 15" \
             "--permit 5 --determine 1 --accuracy 40" \
             "--permit 20 --determine 20 --accuracy 3 --thumbnail 1 --banner 50"; do
    echo "settings $set:"
    # shellcheck disable=SC2086  # the settings are words
    "$cli" --dry-run --quiet $nocache $set --report - "$tree" "$dest" \
      >"$work/report-more.jsonl" 2>/dev/null || true
    # shellcheck disable=SC2086
    "$python" "$here/plain_sort.py" $set --out /dev/null \
      --compare "$work/report-more.jsonl" "$tree" 2>"$work/differ.txt" |
      sed 's/^/  /'
    head -20 "$work/differ.txt"
  done
fi
echo
echo "load average before the timing: $(cat /proc/loadavg)"
# The timings, all in one hyperfine run so that they share the machine's
# state. vesk-cli exits 1 on this tree (it holds broken files), hence -i.
# Beside each --jobs N runs the decode-only loop on N threads: the speed-up
# the machine itself gives at that moment (other work on it shows there).
names=(decode-only "jobs 1 (one core)" "jobs 1")
cmds=("$decode $tree --cpu $cpu"
      "taskset -c $cpu $cli --dry-run --quiet $nocache --jobs 1 $tree $dest"
      "$cli --dry-run --quiet $nocache --jobs 1 $tree $dest")
for n in 2 4 "$cores"; do
  if [ "$n" -le "$cores" ] && [ "$n" != 1 ]; then
    names+=("decode-only x$n" "jobs $n")
    cmds+=("$decode $tree --jobs $n"
           "$cli --dry-run --quiet $nocache --jobs $n $tree $dest")
  fi
done
args=()
for i in "${!cmds[@]}"; do args+=(-n "${names[$i]}" "${cmds[$i]}"); done
echo
hyperfine -N -i --warmup 1 --runs "$runs" --style basic \
  --export-json "$work/times.json" "${args[@]}" >"$work/hyperfine.txt" 2>&1 ||
  { cat "$work/hyperfine.txt"; exit 1; }
echo "load average after the timing: $(cat /proc/loadavg)"
# The plain script is slow: one timed run, on the one core.
hyperfine -N -i --runs 1 --style basic --export-json "$work/plain.json" \
  -n "plain_sort.py" \
  "taskset -c $cpu $python $here/plain_sort.py --out /dev/null $tree" \
  >>"$work/hyperfine.txt" 2>&1 || { cat "$work/hyperfine.txt"; exit 1; }

# Peak memory of each command, one run each under GNU time, on the tree and
# on the same tree without its progressive JPEGs (the memory bound is for
# baseline JPEGs and BMPs; a progressive file needs the library's buffer of
# all its coefficients, about 2 bytes per sample, in any decoder).
peak() {  # peak KB of one run of the command line "$1"
  /usr/bin/time -f %M -o "$work/rss.one" $1 >/dev/null 2>&1 || true
  tail -1 "$work/rss.one"
}
: >"$work/rss.txt"
for i in "${!cmds[@]}"; do
  base_cmd=${cmds[$i]//$tree/$corpus/tree-baseline}
  echo "${names[$i]}	$(peak "${cmds[$i]}")	$(peak "$base_cmd")" \
    >>"$work/rss.txt"
done
echo "plain_sort.py	$(peak "$python $here/plain_sort.py --out /dev/null $tree")	-" \
  >>"$work/rss.txt"

pictures=$(wc -l <"$work/report.jsonl")
"$python" "$here/run_bench_report.py" "$work/times.json" "$work/plain.json" \
  "$work/rss.txt" "$pictures"
