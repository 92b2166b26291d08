#!/bin/bash
# The copying run and many small files: vesk-cli timed where the cost per
# file, not the decoding, sets the pace. Side by side in one run:
#   copy   copying runs (not dry runs) beside the dry run of the same tree,
#          into an empty destination and again into the filled one (every
#          name then taken by an identical file: each picture overwrites),
#          on 5,000 small skin pictures and on make_corpus.py's tree/;
#   names  2,000 distinct pictures all named cover.jpg, one a folder, into
#          one destination (cover.jpg, cover_1.jpg, ... cover_1999.jpg),
#          beside the same 2,000 files under 2,000 different names;
#   tiny   100,000 pictures of 16 x 16 pixels, --dry-run --jobs N beside
#          the decode-only loop on N threads, N = 1, 2, 4 and every core.
# Figures only: nothing here fails on a timing. A vesk-cli exit status
# other than the tree's due (0, or 1 on tree/, which holds broken files)
# stops the benchmark: the setup is wrong, not the speed.
#
# Usage: bench/copy_bench.sh [--build DIR] [--corpus DIR] [--dest DIR]
#                            [--bench-corpus DIR] [--runs N]
#                            [--only copy|names|tiny]
#   --build   build folder holding src/cli/vesk-cli and bench/ (default:
#             build-bench beside this script's checkout, else build)
#   --corpus  folder of make_copy_corpus.py (default /tmp/vesk-copy-corpus;
#             made when missing)
#   --dest    folder under which the destinations are made, in a folder of
#             this run's own that is removed at the end (default: the
#             corpus's name with -dest, beside it: the same file system,
#             which sets the copy's speed)
#   --bench-corpus  folder of make_corpus.py, for its tree/ (default
#             /tmp/vesk-bench-corpus; made when missing, a minute or two)
#   --runs    timed runs of each command, after one warm-up; best and mean
#             shown (default 3)
#   --only    run one of the three alone
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
build=""
corpus=/tmp/vesk-copy-corpus
dest_root=""
bench_corpus=/tmp/vesk-bench-corpus
runs=3
only=""
usage() {
  echo "usage: $0 [--build DIR] [--corpus DIR] [--dest DIR]" \
       "[--bench-corpus DIR] [--runs N] [--only copy|names|tiny]" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --corpus) corpus=$2; shift 2 ;;
    --dest) dest_root=$2; shift 2 ;;
    --bench-corpus) bench_corpus=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --only)
      case "$2" in copy|names|tiny) only=$2 ;; *) usage ;; esac
      shift 2 ;;
    *) usage ;;
  esac
done
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || usage
want() { [ -z "$only" ] || [ "$only" = "$1" ]; }
. "$here/bench_tools.sh"
find_bench_tools hyperfine /usr/bin/python3
corpus=$(realpath -m "$corpus")
bench_corpus=$(realpath -m "$bench_corpus")
[ -n "$dest_root" ] || dest_root=$corpus-dest
dest_root=$(realpath -m "$dest_root")
for path in "$corpus" "$bench_corpus" "$dest_root"; do
  # hyperfine is run without a shell: its commands are split at blanks.
  case "$path" in *[[:space:]]*) echo "no blanks in $path, please" >&2
                                 exit 2 ;; esac
done
if [ ! -d "$corpus/small" ] || [ ! -d "$corpus/cover" ] ||
   [ ! -d "$corpus/names" ] || [ ! -d "$corpus/tiny" ]; then
  "$python" "$here/make_copy_corpus.py" "$corpus"
fi
if want copy && [ ! -d "$bench_corpus/tree" ]; then
  "$python" "$here/make_corpus.py" "$bench_corpus"
fi

# Journals go to a state folder of this run's own, never the user's; the
# destinations into a folder of this run's own under the destination root.
made_root=0
if [ ! -d "$dest_root" ]; then mkdir -p "$dest_root"; made_root=1; fi
dest=$(mktemp -d "$dest_root/run.XXXXXX")
work=$(mktemp -d /tmp/vesk-copy-bench.XXXXXX)
state=$work/state
# Destinations and journals of earlier runs, moved here rather than deleted
# while anything is timed (set_aside.sh says why); they go at the end.
aside=$dest/aside
set_aside=$here/set_aside.sh
cleanup() {
  rm -rf "$work" "$dest"
  if [ "$made_root" = 1 ]; then rmdir "$dest_root" 2>/dev/null || true; fi
}
trap cleanup EXIT
export XDG_STATE_HOME=$state
export LC_ALL=C.UTF-8
unset LANGUAGE
cores=$(nproc)  # the usable ones: taskset and containers count

echo "vesk-cli copy and small-file benchmark:" \
     "$(date -u '+%Y-%m-%d %H:%M UTC')"
echo "$cores usable cores ($(nproc --all) on the machine);" \
     "timed runs: $runs after one warm-up; journals in $state (removed" \
     "at the end)"
fs_of() {
  df --output=fstype,source "$1" | tail -1 | awk '{print $1 " on " $2}'
}
echo "corpus $corpus: $(fs_of "$corpus")"
if want copy; then echo "tree $bench_corpus/tree: $(fs_of "$bench_corpus")"; fi
echo "destinations under $dest: $(fs_of "$dest")"
sources=("$corpus")
if want copy; then sources+=("$bench_corpus"); fi
for src in "${sources[@]}"; do
  if [ "$(stat -c %d "$src")" != "$(stat -c %d "$dest")" ]; then
    echo "  note: $src is not on the destination's file system"
  fi
done

# Every file of a tree in the page cache before it is timed.
warm() { find "$1" -type f -exec cat {} + >/dev/null; }

# due_status TREE: the exit status every run over TREE must have (0 on the
# made trees; 1 on tree/, whose broken files are its due); check_status TREE
# STATUS stops the benchmark on any other: the setup is wrong.
due_status() {
  if [ "$1" = "$bench_corpus/tree" ]; then echo 1; else echo 0; fi
}
check_status() {
  if [ "$2" != "$(due_status "$1")" ]; then
    echo "vesk-cli exited $2 on $1 (expected $(due_status "$1")):" >&2
    cat "$work/cli.err" >&2
    exit 1
  fi
}

# verify_dry TREE DEST LABEL: a dry run with its report; prints the counts
# and the verdicts, and leaves the number of pictures it would write in
# $would, of those that overwrite in $overwrite, and of picture files
# (report lines) in $pictures.
verify_dry() {
  local status=0
  "$cli" --dry-run --quiet --report - "$1" "$2" >"$work/report.jsonl" \
    2>"$work/cli.err" || status=$?
  check_status "$1" "$status"
  read -r pictures would overwrite verdicts < <(
    "$python" - "$work/report.jsonl" <<'EOF'
import collections, json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
actions = collections.Counter(l.get("action") for l in lines)
verdicts = collections.Counter(l["verdict"] for l in lines)
print(len(lines), actions["would-copy"] + actions["would-overwrite"],
      actions["would-overwrite"],
      ", ".join(f"{k} {v}" for k, v in sorted(verdicts.items())))
EOF
)
  echo "  $3: dry run (exit $status): $pictures picture files ($verdicts)," \
       "$would to be written ($overwrite of them overwriting)"
}

files_in() { find "$1" -type f | wc -l; }

# time_pairs OUT STATUS NAME1 PREP1 CMD1 NAME2 PREP2 CMD2 ...: one
# hyperfine run of the commands, each after its own preparation, exported
# to OUT; every timed run must have exited STATUS, else the benchmark stops.
time_pairs() {
  local out=$1 status=$2; shift 2
  local args=()
  while [ $# -gt 0 ]; do
    args+=(-n "$1" --prepare "$2" "$3"); shift 3
  done
  hyperfine -N -i --warmup 1 --runs "$runs" --style basic \
    --export-json "$out" "${args[@]}" >>"$work/hyperfine.txt" 2>&1 ||
    { cat "$work/hyperfine.txt" >&2; exit 1; }
  "$python" - "$out" "$status" <<'EOF' || exit 1
import json, sys
bad = [(r["command"], sorted(set(r["exit_codes"]))) for r in
       json.load(open(sys.argv[1]))["results"]
       if set(r["exit_codes"]) - {int(sys.argv[2])}]
for name, codes in bad:
    print(f"{name}: exited {codes}, expected {sys.argv[2]}: the"
          " benchmark's setup is wrong", file=sys.stderr)
sys.exit(1 if bad else 0)
EOF
}

# record GROUP LABEL PICTURES WRITTEN JSON...: one line of what the
# report reads.
record() { local IFS=$'\t'; echo "$*" >>"$work/groups.tsv"; }

# 1. Copying runs against their dry runs.
copy_tree() {  # LABEL TREE
  local label=$1 tree=$2 d=$dest/$1
  warm "$tree"
  verify_dry "$tree" "$d" "$label"
  local expected=$would
  if [ "$label" = small ] && [ "$would" != "$pictures" ]; then
    echo "  ODD: $label: $would of $pictures pictures would be copied"
  fi
  # The empty destination: moved aside before each copying run (and the
  # state folder with it, so each starts alike); the copying run's last
  # leaves the destination filled for the second pair.
  time_pairs "$work/copy-$label-empty.json" "$(due_status "$tree")" \
    "dry run, empty" "rm -rf $d" "$cli --dry-run --quiet $tree $d" \
    "copying, empty" "$set_aside $aside $d $state" "$cli --quiet $tree $d"
  local made
  made=$(files_in "$d")
  echo "  $label: copying run into the empty destination: $made files" \
       "written (dry run: $expected)"
  [ "$made" = "$expected" ] || echo "  ODD: $label: $made files written," \
                                    "$expected expected"
  verify_dry "$tree" "$d" "$label, filled destination"
  [ "$overwrite" = "$expected" ] ||
    echo "  ODD: $label: $overwrite of $expected names met by an identical file"
  time_pairs "$work/copy-$label-filled.json" "$(due_status "$tree")" \
    "dry run, filled" "true" "$cli --dry-run --quiet $tree $d" \
    "copying, filled" "rm -rf $state" "$cli --quiet $tree $d"
  made=$(files_in "$d")
  echo "  $label: after the copying runs into the filled destination:" \
       "$made files"
  [ "$made" = "$expected" ] || echo "  ODD: $label: $made files after" \
                                    "overwriting, $expected expected"
  record copy "$label" "$pictures" "$expected" \
    "$work/copy-$label-empty.json" "$work/copy-$label-filled.json"
  "$set_aside" "$aside" "$d"
}

# 2. One name met 2,000 times against 2,000 names.
names_group() {
  local label tree d
  local -A total written
  for label in cover names; do
    tree=$corpus/$label d=$dest/$label
    warm "$tree"
    verify_dry "$tree" "$d" "$label"
    [ "$would" = "$pictures" ] ||
      echo "  ODD: $label: $would of $pictures pictures would be copied"
    total[$label]=$pictures
    written[$label]=$would
  done
  time_pairs "$work/names.json" 0 \
    "dry run, cover.jpg" "rm -rf $dest/cover" \
    "$cli --dry-run --quiet $corpus/cover $dest/cover" \
    "dry run, names" "rm -rf $dest/names" \
    "$cli --dry-run --quiet $corpus/names $dest/names" \
    "copying, cover.jpg" "$set_aside $aside $dest/cover $state" \
    "$cli --quiet $corpus/cover $dest/cover" \
    "copying, names" "$set_aside $aside $dest/names $state" \
    "$cli --quiet $corpus/names $dest/names"
  local made_cover made_names
  made_cover=$(files_in "$dest/cover")
  made_names=$(files_in "$dest/names")
  echo "  copying runs: cover $made_cover files written, names $made_names"
  # The names the copies of cover.jpg must get, and nothing else.
  local missing
  missing=$("$python" - "$dest/cover" "${written[cover]}" <<'EOF'
import os, sys
want = {"cover.jpg"} | {f"cover_{i}.jpg" for i in range(1, int(sys.argv[2]))}
have = set(os.listdir(sys.argv[1]))
print(len(want - have) + len(have - want))
EOF
)
  [ "$missing" = 0 ] ||
    echo "  ODD: $missing names of cover/'s copies are not cover.jpg," \
         "cover_1.jpg ... cover_$((written[cover] - 1)).jpg"
  [ "$made_cover" = "${written[cover]}" ] &&
    [ "$made_names" = "${written[names]}" ] ||
    echo "  ODD: files written differ from the dry runs' counts"
  record names cover "${total[cover]}" "$made_cover" "$work/names.json"
  record names names "${total[names]}" "$made_names" "$work/names.json"
  rm -rf "$dest/cover" "$dest/names"
}

# 3. 100,000 tiny pictures on 1, 2, 4 and every core.
tiny_group() {
  local tree=$corpus/tiny d=$dest/tiny n
  warm "$tree"
  verify_dry "$tree" "$d" tiny
  local args=() seen=" "
  for n in 1 2 4 "$cores"; do
    if [ "$n" -gt "$cores" ] || [[ "$seen" == *" $n "* ]]; then continue; fi
    seen+="$n "
    args+=("decode-only x$n" "true" "$decode $tree --jobs $n"
           "jobs $n" "true" "$cli --dry-run --quiet --jobs $n $tree $d")
  done
  time_pairs "$work/tiny.json" 0 "${args[@]}"
  record tiny tiny "$pictures" 0 "$work/tiny.json"
}

: >"$work/groups.tsv"
echo
echo "load average before: $(cat /proc/loadavg)"
if want copy; then
  echo "copying runs:"
  copy_tree small "$corpus/small"
  copy_tree tree "$bench_corpus/tree"
fi
if want names; then
  echo "one name met 2,000 times:"
  names_group
fi
if want tiny; then
  echo "tiny pictures:"
  tiny_group
fi
echo "load average after:  $(cat /proc/loadavg)"
echo
"$python" "$here/copy_bench_report.py" "$work/groups.tsv"
