#!/bin/bash
# A library judged in shards by a real Slurm array job on this machine (a
# controller, one node and munge, all started here), the shard reports
# imported into the store of the sorting machine, and the sorting run
# applied there: its destination and report must be those of a run on one
# machine, and it must decode none of the pictures the shards judged.
#
#   slurm_array_test.sh VESK_CLI SBATCH_SCRIPT
#
# Exits 77 (skipped) where Slurm cannot be started: not root, or its
# programs missing. Every daemon it starts is stopped when it ends.
set -euo pipefail

vesk_cli=$1
sbatch_script=$2
skip() {
  echo "SKIPPED: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "Slurm's daemons run as root here, and this is uid $(id -u)"
for program in munged munge slurmctld slurmd sbatch sinfo sqlite3 python3; do
  command -v "$program" >/dev/null ||
    skip "$program is missing (scripts/deps.sh installs slurm-wlm and munge)"
done

work=$(mktemp -d /tmp/vesk-slurm-XXXXXX)
daemons=()
stop_daemons() {
  local pid
  for pid in "${daemons[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${daemons[@]}"; do wait "$pid" 2>/dev/null || true; done
}
finish() {
  local status=$?
  stop_daemons
  if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
    for log in "$work"/*.log "$work"/reports/*.log; do
      [ -f "$log" ] && { echo "--- $log"; tail -n 20 "$log"; }
    done
  fi
  rm -rf "$work"
  exit "$status"
}
trap finish EXIT
cd "$work"

# Each daemon runs in the foreground as a child of this script, so that
# it is stopped by its own id and waited for.
start() {
  local name=$1
  shift
  "$@" >"$work/$name.log" 2>&1 &
  daemons+=($!)
}
# Waits until `$@` succeeds; a daemon that died meanwhile is a failure to
# start. Bounded, for a daemon that never comes up.
await() {
  local what=$1
  shift
  for _ in $(seq 600); do
    "$@" >/dev/null 2>&1 && return 0
    for pid in "${daemons[@]}"; do
      kill -0 "$pid" 2>/dev/null || skip "$what: a daemon ended at start: $(tail -n 3 "$work"/*.log | tr '\n' ' ')"
    done
    sleep 0.1
  done
  skip "$what did not come up: $(tail -n 3 "$work"/*.log | tr '\n' ' ')"
}

# munge with a key of its own, on a socket of its own.
dd if=/dev/urandom of=munge.key bs=1024 count=1 2>/dev/null
chmod 400 munge.key
start munged munged --foreground --force --key-file="$work/munge.key" \
  --socket="$work/munge.sock" --log-file="$work/munged-file.log" \
  --pid-file="$work/munged.pid" --seed-file="$work/munged.seed"
await "munged" test -S "$work/munge.sock"

read -r ctld_port node_port < <(python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')
mkdir -p state spool
cat >slurm.conf <<CONF
ClusterName=vesk
SlurmctldHost=localhost(127.0.0.1)
SlurmUser=root
SlurmdUser=root
SlurmctldPort=$ctld_port
SlurmdPort=$node_port
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge.sock
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
ReturnToService=2
NodeName=localhost NodeAddr=127.0.0.1 CPUs=2 State=UNKNOWN
PartitionName=vesk Nodes=localhost Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$work/slurm.conf
start slurmctld slurmctld -D -c -f "$SLURM_CONF"
start slurmd slurmd -D -N localhost -f "$SLURM_CONF"
await "the Slurm node" bash -c '[ "$(sinfo -h -o %T)" = idle ]'

# The library: pictures of every verdict in a few folders, a damaged one,
# a name with a space.
python3 - library <<'PY'
import os, struct, sys
def bmp(path, w, h, rgb):
    row = bytes((rgb[2], rgb[1], rgb[0])) * w
    row += b"\0" * ((4 - len(row) % 4) % 4)
    data = row * h
    head = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data),
                       2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(head + info + data)
root = sys.argv[1]
for folder in range(4):
    d = os.path.join(root, "year %d" % folder, "trip")
    os.makedirs(d)
    for i in range(10):
        kind = (folder + i) % 4
        size = [(160 + i, 120), (150, 130 + i), (480, 100 + i), (60, 60)][kind]
        colour = [(220, 170, 140), (200, 200, 200), (220, 170, 140),
                  (220, 170, 140)][kind]
        bmp(os.path.join(d, "p%02d.bmp" % i), size[0], size[1],
            (colour[0] - i, colour[1], colour[2] + folder))
# A JPEG cut short, whose error the store does not keep (another grid
# step may read it otherwise), and a file that is no picture, whose error
# it keeps.
with open(os.path.join(root, "year 0", "damaged.jpg"), "wb") as f:
    f.write(b"\xff\xd8\xff not a picture")
with open(os.path.join(root, "year 1", "notes.jpg"), "wb") as f:
    f.write(b"a note\n")
PY

# The one-machine run, from a store of its own that starts empty.
XDG_STATE_HOME=$work/state-one XDG_CACHE_HOME=$work/cache-one \
  "$vesk_cli" --quiet --report one.jsonl library dest >one.out 2>&1 ||
  [ $? -eq 1 ] || { cat one.out; exit 1; }
mv dest dest-one
run_store=$work/cache-one/vesk/tallies.sqlite
decoded=$(sqlite3 "$run_store" 'SELECT count(*) FROM pictures')
[ "$decoded" -gt 0 ] || { echo "FAIL: the run put no tallies into its store"; exit 1; }

# Judged in 4 shards, as an array job; the node's store is its own.
mkdir -p reports
sbatch --wait --array=1-4 --cpus-per-task=1 --chdir="$work" \
  --output="$work/reports/shard-%a.log" \
  --export=ALL,XDG_CACHE_HOME="$work/cache-node",VESK_CLI="$vesk_cli" \
  "$sbatch_script" "$work/library" "$work/reports" >submitted.txt
shards=(reports/shard-*-of-4.jsonl)
[ ${#shards[@]} -eq 4 ] || { echo "FAIL: ${#shards[@]} reports"; ls reports; exit 1; }
pictures=$(find library -type f | wc -l)
lines=$(cat "${shards[@]}" | wc -l)
[ "$lines" -eq "$pictures" ] || { echo "FAIL: $lines lines for $pictures files"; exit 1; }

# The sorting machine: the reports imported, then the ordinary run.
export XDG_CACHE_HOME=$work/cache-sort XDG_STATE_HOME=$work/state-sort
"$vesk_cli" cache import --target library "${shards[@]}" >imported.txt
grep -q "^imported $((pictures - 1)) pictures; not imported: 0 changed since they were judged, 0 missing below the target, 0 of other versions; 1 lines without tallies$" imported.txt ||
  { echo "FAIL: import said: $(cat imported.txt)"; exit 1; }
# Every tally the run writes now shows in a table of the test's own.
sqlite3 "$work/cache-sort/vesk/tallies.sqlite" "
  CREATE TABLE test_writes(n INTEGER);
  CREATE TRIGGER test_insert AFTER INSERT ON pictures
    BEGIN INSERT INTO test_writes VALUES(1); END;
  CREATE TRIGGER test_update AFTER UPDATE OF steps ON pictures
    BEGIN INSERT INTO test_writes VALUES(1); END;"
"$vesk_cli" --quiet --report sorted.jsonl library dest >sorted.out 2>&1 ||
  [ $? -eq 1 ] || { cat sorted.out; exit 1; }

diff -r dest-one dest || { echo "FAIL: the destinations differ"; exit 1; }
diff one.jsonl sorted.jsonl || { echo "FAIL: the reports differ"; exit 1; }
writes=$(sqlite3 "$work/cache-sort/vesk/tallies.sqlite" 'SELECT count(*) FROM test_writes')
[ "$writes" -eq 0 ] || { echo "FAIL: the sorting run decoded $writes pictures"; exit 1; }
echo "1 passed, 0 failed"
