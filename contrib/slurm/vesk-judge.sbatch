#!/bin/bash
# Judges a picture library in shards on a Slurm cluster: an array job whose
# task K of N judges the pictures whose path below TARGET falls in shard K,
# and writes them to REPORTS/shard-K-of-N.jsonl for `vesk-cli cache import`.
#
#   sbatch --array=1-N vesk-judge.sbatch TARGET REPORTS [VESK-CLI OPTIONS...]
#
# TARGET is the library as the compute nodes mount it; REPORTS a folder all
# of them can write. The array must run from 1 to N: N is the number of
# shards. Options after REPORTS go to vesk-cli (say --accuracy 4 or
# --formats all: the tallies are made at the run's AccuracyLevel, so judge
# with the level the sorting run will use).
#
# A task resubmitted (sbatch --array=3,7 ... after a node failed) writes
# its report anew; a picture already in that node's store of tallies is not
# decoded again. Each report appears only once its task is done.
#SBATCH --job-name=vesk-judge
#SBATCH --cpus-per-task=4
#SBATCH --output=vesk-judge-%A_%a.log
set -euo pipefail

target=${1:?"usage: sbatch --array=1-N vesk-judge.sbatch TARGET REPORTS [OPTIONS...]"}
reports=${2:?"usage: sbatch --array=1-N vesk-judge.sbatch TARGET REPORTS [OPTIONS...]"}
shift 2
: "${SLURM_ARRAY_TASK_ID:?run this script as an array job: sbatch --array=1-N}"
if [ "${SLURM_ARRAY_TASK_MIN:-1}" != 1 ] && [ -z "${VESK_SHARDS:-}" ]; then
  echo "vesk-judge: the array must start at 1 (--array=1-N), or set VESK_SHARDS=N" >&2
  exit 2
fi
# N: the array's last task, unless a resubmission of some tasks only names
# it (sbatch --export=ALL,VESK_SHARDS=N --array=3,7 ...).
shards=${VESK_SHARDS:-$SLURM_ARRAY_TASK_MAX}
shard=$SLURM_ARRAY_TASK_ID
vesk_cli=${VESK_CLI:-vesk-cli}

mkdir -p "$reports"
report="$reports/shard-$shard-of-$shards.jsonl"
# Every task lists the tree (names only, no file is opened) and keeps its
# own shard of it; the report is moved into place once it is whole.
status=0
find "$target" -type f -print0 |
  "$vesk_cli" --judge --target "$target" --shard "$shard/$shards" \
    --jobs "${SLURM_CPUS_PER_TASK:-1}" --files-from - -0 "$@" \
    >"$report.part" || status=$?
# 1: some files could not be judged (damaged, unreadable); their lines say
# why, and the sorting run meets them again.
if [ "$status" -gt 1 ]; then
  echo "vesk-judge: shard $shard/$shards failed with status $status" >&2
  exit "$status"
fi
mv -f "$report.part" "$report"
