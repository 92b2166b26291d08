#!/bin/bash
# The store of tallies on 100,000 unchanged tiny pictures: vesk-cli dry
# runs timed side by side in one run, with the walk a rerun cannot do
# without.
#   no store    --no-cache: every picture decoded, nothing stored
#   cold        the first run: the store made anew before each timed run,
#               every picture decoded and put into it
#   warm        a rerun: every picture found in the store
#   levels      warm at another PermitLevel and DeterminLevel with the
#               thumbnail test off, so that every picture is judged by its
#               skin share from the stored tallies
#   accuracy    warm at AccuracyLevel 3 (after one run at it)
#   find        find TREE -printf '%s %T@\n', a walk that stats every file
# Targets: warm, levels and accuracy at most 1.5 x find; cold at most
# 1.05 x no store. Figures only: nothing here fails on a timing; a run
# that does not exit 0 stops the benchmark (its setup is wrong).
#
# Usage: bench/store_bench.sh [--build DIR] [--corpus DIR] [--runs N]
#                             [--jobs N] [--baseline DIR]
#   --build   build folder holding src/cli/vesk-cli (default: build-bench
#             beside this script's checkout, else build)
#   --corpus  folder of make_copy_corpus.py, whose tiny/ is timed (default
#             /tmp/vesk-copy-corpus; made when missing)
#   --runs    timed runs of each command after one warm-up (default 5)
#   --jobs    vesk-cli --jobs (default: every usable core)
#   --baseline  another build folder (an older checkout, say): each vesk-cli
#             command is then timed with its vesk-cli too, right after the
#             same command of --build, on the same store ("NAME, baseline"
#             rows), so that before and after are measured side by side
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
build=""
corpus=/tmp/vesk-copy-corpus
runs=5
jobs=$(nproc)
baseline=""
usage() {
  echo "usage: $0 [--build DIR] [--corpus DIR] [--runs N] [--jobs N]" \
       "[--baseline DIR]" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --corpus) corpus=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    *) usage ;;
  esac
done
[[ "$runs" =~ ^[1-9][0-9]*$ && "$jobs" =~ ^[1-9][0-9]*$ ]] || usage
if [ -z "$build" ]; then
  for b in "$repo/build-bench" "$repo/build"; do
    if [ -d "$b" ]; then build=$b; break; fi
  done
fi
cli=$build/src/cli/vesk-cli
python=/usr/bin/python3
old_cli=${baseline:+$baseline/src/cli/vesk-cli}
for tool in "$cli" $old_cli hyperfine /usr/bin/time "$python"; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 3; }
done
corpus=$(realpath -m "$corpus")
tree=$corpus/tiny
case "$tree" in *[[:space:]]*) echo "no blanks in $tree, please" >&2
                               exit 2 ;; esac
[ -d "$tree" ] || "$python" "$here/make_copy_corpus.py" "$corpus"

# The store, the settings and the journals of this run's own, never the
# user's; removed at the end.
work=$(mktemp -d /tmp/vesk-store-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
export XDG_STATE_HOME=$work/state LC_ALL=C.UTF-8
unset LANGUAGE
store=$XDG_CACHE_HOME/vesk
dest=$work/dest

run=("$cli" --dry-run --quiet --jobs "$jobs")
levels=(--permit 8 --determine 15 --no-thumbnail-check)
declare -A commands=(
  [no store]="${run[*]} --no-cache $tree $dest"
  [cold]="${run[*]} $tree $dest"
  [warm]="${run[*]} $tree $dest"
  [levels]="${run[*]} ${levels[*]} $tree $dest"
  [accuracy]="${run[*]} --accuracy 3 $tree $dest"
  [find]="find $tree -printf '%s %T@\n'"
)
order=("no store" cold warm levels accuracy find)
if [ -n "$baseline" ]; then
  order=()
  for name in "no store" cold warm levels accuracy; do
    commands[$name, baseline]=${commands[$name]/#$cli/$old_cli}
    order+=("$name" "$name, baseline")
  done
  order+=(find)
fi

echo "store of tallies benchmark: $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "$(nproc) usable cores ($(nproc --all) on the machine), --jobs $jobs;" \
     "load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "tree $tree: $(find "$tree" -type f | wc -l) files," \
     "$(df --output=fstype "$tree" | tail -1 | tr -d ' ')"
echo "timed runs: $runs after one warm-up; the store in $store"
find "$tree" -type f -exec cat {} + >/dev/null  # into the page cache

# The store as each command finds it: made anew for the cold run, filled
# (at AccuracyLevel 3 too) for the others.
"${run[@]}" "$tree" "$dest" >/dev/null
"${run[@]}" --accuracy 3 "$tree" "$dest" >/dev/null
echo "store filled: $("$cli" cache stats | tr '\n' ';')"

# Peak memory of each, once.
declare -A peak
for name in "${order[@]}"; do
  [[ "$name" = find || "$name" = *baseline ]] && continue
  [ "$name" = cold ] && rm -rf "$store"
  # shellcheck disable=SC2086  # split at blanks, as hyperfine does
  if [ "$name" = accuracy ]; then ${commands[$name]} >/dev/null; fi
  # shellcheck disable=SC2086
  /usr/bin/time -f %M -o "$work/peak" ${commands[$name]} >/dev/null
  peak[$name]=$(cat "$work/peak")
done

for name in "${order[@]}"; do
  prepare=()
  [ "${name%, baseline}" = cold ] && prepare=(--prepare "rm -rf $store")
  hyperfine -N --style basic --warmup 1 --runs "$runs" "${prepare[@]}" \
    --export-json "$work/${name//[ ,]/_}.json" --command-name "$name" \
    "${commands[$name]}" >/dev/null
  # The last cold run left the store as a first run leaves it: whole.
  if [ "$name" = cold ]; then
    echo "store after the cold runs: $("$cli" cache stats | tr '\n' ';')"
  fi
done

for name in "${order[@]}"; do
  echo "$name ${peak[$name]:--} $work/${name//[ ,]/_}.json"
done | "$python" -c '
import json, sys
rows = {}
for line in sys.stdin:
    name, peak, path = line.rsplit(" ", 2)
    r = json.load(open(path.strip()))["results"][0]
    rows[name] = (min(r["times"]), r["mean"], r["stddev"] or 0.0, peak)
find = rows["find"][0]
plain = rows["no store"][0]
print("| run | seconds, best (mean ± sd) | / find | / no store | peak KB | target |")
print("|---|---|---|---|---|---|")
for name, (best, mean, sd, peak) in rows.items():
    if name.endswith(", baseline"):
        target = "the same before"
    elif name in ("warm", "levels", "accuracy"):
        target = "≤ 1.5 × find: " + ("met" if best <= 1.5 * find else "missed")
    elif name == "cold":
        target = "≤ 1.05 × no store: " + (
            "met" if best <= 1.05 * plain else "missed")
    else:
        target = "reference"
    print(f"| {name} | {best:.3f} ({mean:.3f} ± {sd:.3f}) | "
          f"{best / find:.2f} | {best / plain:.2f} | {peak} | {target} |")
'
