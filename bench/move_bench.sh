#!/bin/bash
# Copying and moving runs of 10,000 small pictures against cp -a and mv of
# the same files, quiet and beside a concurrent writer on the same disk,
# side by side in one run:
#   copying   vesk-cli TREE DEST            against  cp -a of every file
#   moving    vesk-cli --delete-source ...  against  mv of every file
# The destination is flat (every picture under its own name), as the copies
# of a run are, and cp and mv put the same files into one folder the same
# way. vesk-cli makes every copy and name durable before it counts it (and
# before a source goes); cp and mv flush nothing: their figures are the
# floor, not a like-for-like. The writer is dd of 1 GiB of zeros into one
# file, in a loop, for the whole of the timed runs of its half.
# Figures only: nothing here fails on a timing; a vesk-cli exit status
# other than 0 or a count of files that differs stops the benchmark.
#
# Usage: bench/move_bench.sh [--build DIR] [--corpus DIR] [--dest DIR]
#                            [--runs N] [--baseline CLI]
#   --build   build folder holding src/cli/vesk-cli (default: build-bench
#             beside this script's checkout, else build)
#   --corpus  folder of make_copy_corpus.py (default /tmp/vesk-copy-corpus;
#             made when missing); its small/ gives the pictures
#   --dest    folder under which the trees are made, in a folder of this
#             run's own, removed at the end (default: the corpus's name with
#             -dest, beside it: the same file system)
#   --runs    timed runs of each command, after one warm-up (default 3)
#   --baseline  another vesk-cli (an earlier build) whose moving run is
#             timed beside the others
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
build=""
corpus=/tmp/vesk-copy-corpus
dest_root=""
runs=3
baseline=""
usage() {
  echo "usage: $0 [--build DIR] [--corpus DIR] [--dest DIR] [--runs N]" \
       "[--baseline CLI]" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --corpus) corpus=$2; shift 2 ;;
    --dest) dest_root=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    *) usage ;;
  esac
done
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || usage
. "$here/bench_tools.sh"
find_bench_tools hyperfine dd timeout /usr/bin/python3
corpus=$(realpath -m "$corpus")
[ -n "$dest_root" ] || dest_root=$corpus-dest
dest_root=$(realpath -m "$dest_root")
for path in "$corpus" "$dest_root"; do
  case "$path" in *[[:space:]]*) echo "no blanks in $path, please" >&2
                                 exit 2 ;; esac
done
[ -d "$corpus/small" ] || "$python" "$here/make_copy_corpus.py" "$corpus"
# Every run judges its pictures afresh: the figure is of the whole work,
# not of what a store of tallies kept from the run before.
if "$cli" --help 2>&1 | grep -q -- --no-cache; then cli="$cli --no-cache"; fi

made_root=0
if [ ! -d "$dest_root" ]; then mkdir -p "$dest_root"; made_root=1; fi
top=$(mktemp -d "$dest_root/move.XXXXXX")
work=$(mktemp -d /tmp/vesk-move-bench.XXXXXX)
writer_pid=""
cleanup() {
  if [ -n "$writer_pid" ]; then kill "$writer_pid" 2>/dev/null || true; fi
  rm -rf "$work" "$top"
  if [ "$made_root" = 1 ]; then rmdir "$dest_root" 2>/dev/null || true; fi
}
trap cleanup EXIT
export XDG_STATE_HOME=$work/state
export LC_ALL=C.UTF-8
unset LANGUAGE

# The pictures: small/'s 5,000 twice, the second time each with one byte
# more after its end (a distinct file, judged alike) and a name of its own,
# in 100 folders of 100. Every file a single name, on the destination's
# file system: what a move can rename.
pristine=$top/pristine
"$python" - "$corpus/small" "$pristine" <<'EOF'
import os, sys
small, out = sys.argv[1], sys.argv[2]
files = sorted(os.path.join(d, f) for d, _, fs in os.walk(small) for f in fs)
for i, path in enumerate(files):
    data = open(path, "rb").read()
    for copy, extra in ((0, b""), (1, b"\0")):
        folder = os.path.join(out, "m%d%02d" % (copy, i // 100 % 50))
        os.makedirs(folder, exist_ok=True)
        name = os.path.basename(path).replace("skin_", "skin%d_" % copy)
        open(os.path.join(folder, name), "wb").write(data + extra)
EOF
pictures=$(find "$pristine" -type f | wc -l)
src=$top/src dest=$top/dest aside=$top/aside
set_aside=$here/set_aside.sh

fs_of() {
  df --output=fstype,source "$1" | tail -1 | awk '{print $1 " on " $2}'
}
echo "vesk-cli moving and copying runs against cp -a and mv:" \
     "$(date -u '+%Y-%m-%d %H:%M UTC')"
echo "$(nproc) usable cores; $pictures pictures in $pristine" \
     "($(du -sh "$pristine" | cut -f1)), $(fs_of "$top");" \
     "timed runs: $runs after one warm-up"

# The commands, each a script of its own (hyperfine runs them through a
# shell): every preparation moves the last run's trees aside (their
# deletion would be timed by the next run, see set_aside.sh), puts back the
# sources a move takes and flushes the disk, so that no run pays for the
# writes of the one before.
cat >"$work/prep-copy" <<EOF
$set_aside $aside $dest $XDG_STATE_HOME && mkdir $dest && sync
EOF
cat >"$work/prep-move" <<EOF
$set_aside $aside $dest $src $XDG_STATE_HOME && cp -a $pristine $src &&
mkdir $dest && sync
EOF
cat >"$work/cp" <<EOF
find $pristine -type f -exec cp -a -t $dest {} +
EOF
cat >"$work/mv" <<EOF
find $src -type f -exec mv -t $dest {} +
EOF
chmod +x "$work"/prep-* "$work/cp" "$work/mv"

# check_dest LABEL: the destination holds every picture.
check_dest() {
  local n
  n=$(find "$dest" -type f | wc -l)
  [ "$n" = "$pictures" ] || { echo "$1: $n files in $dest, not $pictures" >&2
                              exit 1; }
}
"$work/prep-copy"
n=$($cli --dry-run --report - "$pristine" "$dest" 2>/dev/null |
    grep -c '"would-copy"' || true)
[ "$n" = "$pictures" ] || { echo "the dry run copies $n of $pictures" >&2
                            exit 1; }
for cmd in "$cli --quiet $pristine $dest" "$work/cp"; do
  "$work/prep-copy"; $cmd >/dev/null; check_dest "$cmd"
done
for cmd in "$cli --quiet --delete-source $src $dest" "$work/mv"; do
  "$work/prep-move"; $cmd >/dev/null; check_dest "$cmd"
  [ -z "$(find "$src" -type f)" ] || { echo "$cmd left sources" >&2; exit 1; }
done

# time_all OUT: the four commands (five with a baseline) in one hyperfine
# run.
extra=()
if [ -n "$baseline" ]; then
  extra=(-n "baseline move" --prepare "$work/prep-move"
         "$baseline --quiet --delete-source $src $dest")
fi
time_all() {
  hyperfine -i --warmup 1 --runs "$runs" --style basic --export-json "$1" \
    "${extra[@]}" \
    -n "vesk copy" --prepare "$work/prep-copy" \
    "$cli --quiet $pristine $dest" \
    -n "cp -a" --prepare "$work/prep-copy" "$work/cp" \
    -n "vesk move" --prepare "$work/prep-move" \
    "$cli --quiet --delete-source $src $dest" \
    -n "mv" --prepare "$work/prep-move" "$work/mv" \
    >>"$work/hyperfine.txt" 2>&1 || { cat "$work/hyperfine.txt" >&2; exit 1; }
}

echo "load average before: $(cat /proc/loadavg)"
time_all "$work/quiet.json"
# The writer: bounded by timeout should this script be killed.
(
  while :; do
    timeout 600 dd if=/dev/zero of="$top/writer.bin" bs=1M count=1024 \
      status=none || true
  done
) &
writer_pid=$!
time_all "$work/writer.json"
kill "$writer_pid" 2>/dev/null || true
wait "$writer_pid" 2>/dev/null || true
writer_pid=""
echo "load average after:  $(cat /proc/loadavg)"
echo
"$python" - "$work/quiet.json" "$work/writer.json" <<'EOF'
import json, sys
quiet, writer = ({r["command"]: r for r in json.load(open(p))["results"]}
                 for p in sys.argv[1:3])
def fig(r):
    return f"{r['min']:.3f} ({r['mean']:.3f} ± {r.get('stddev') or 0:.3f})"
print("Seconds: best of the timed runs (mean ± standard deviation); the"
      " ratio is of the best runs.\n")
print("| run | vesk-cli, quiet | reference, quiet | ratio |"
      " vesk-cli, beside the writer | reference, beside the writer | ratio |")
print("|---|---|---|---|---|---|---|")
rows = [("copying (cp -a)", "vesk copy", "cp -a"),
        ("moving (mv)", "vesk move", "mv")]
if "baseline move" in quiet:
    rows.append(("moving, baseline build (mv)", "baseline move", "mv"))
for label, ours, ref in rows:
    cells = []
    for t in (quiet, writer):
        cells += [fig(t[ours]), fig(t[ref]),
                  f"{t[ours]['min'] / t[ref]['min']:.2f}"]
    print(f"| {label} | " + " | ".join(cells) + " |")
EOF
