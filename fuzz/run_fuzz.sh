#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz and runs each for SECONDS, as
# many at once as there are cores. Exits non-zero when any fuzzer finds a crash, a leak, a timeout or an
# out-of-memory; the input that caused it is kept under
# build-fuzz/artifacts/<target>/ and its report in build-fuzz/logs/.
#
#   fuzz/run_fuzz.sh SECONDS
#   FUZZ_JOBS=N fuzz/run_fuzz.sh SECONDS   # N parallel processes per target
#   VESK_JOBS=N fuzz/run_fuzz.sh SECONDS   # build with N jobs (default: all)
#
# Fails as well when the build does not define one of the expected targets
# (the list below).
#
# Seeds: the small files in fuzz/seeds/<target>/ plus the public test
# pictures of tests/data, copied in at each run. The corpus that grows in
# build-fuzz/corpus/<target>/ is kept between runs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:?usage: fuzz/run_fuzz.sh SECONDS}
jobs=${FUZZ_JOBS:-1}
build=$root/build-fuzz
testdata=${VESK_TESTDATA_DIR:-$root/tests/data}

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVESK_FUZZ=ON -DVESK_BUILD_APP=OFF -DVESK_BUILD_TESTS=OFF -DVESK_BUILD_BENCH=OFF \
  >/dev/null
# Every fuzz target the build must define, one line each: its name, its
# largest input (room for the public pictures of its kind, small enough that
# mutations stay fast) and the public test pictures that seed it ("-" for
# none). A new fuzzer is one more line here.
fuzzers=(
  "fuzz_jpeg      32768  *.jpg"
  "fuzz_bmp       65536  *.bmp"
  "fuzz_png       32768  *.png"
  "fuzz_gif       32768  -"
  "fuzz_webp      32768  -"
  "fuzz_tiff      65536  -"
  "fuzz_heif      32768  -"
  "fuzz_jxl       32768  -"
  "fuzz_avif      32768  -"
  "fuzz_raw       65536  -"
  "fuzz_settings   4096  -"
)
targets=()
declare -A max_len=() public_seeds=()
for line in "${fuzzers[@]}"; do
  read -r t len pattern <<<"$line"
  targets+=("$t")
  max_len[$t]=$len
  public_seeds[$t]=$pattern
done

# The target list is read in full before it is searched: a `grep -q` reading
# from ninja under pipefail can close the pipe early and make a defined target
# look missing. A target that really is missing fails the run, so a fuzzer
# cannot drop out of CI unnoticed.
defined=$(ninja -C "$build" -t targets all)
missing=()
for t in "${targets[@]}"; do
  grep -q "^$t:" <<<"$defined" || missing+=("$t")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "run_fuzz: fuzz target(s) not defined by the build: ${missing[*]}" >&2
  exit 1
fi
cmake --build "$build" -j "${VESK_JOBS:-$(nproc)}" --target "${targets[@]}"

seed_public() {
  local target=$1 dir=$2 pattern=${public_seeds[$1]}
  [ "$pattern" != - ] && [ -d "$testdata" ] || return 0
  # Suites hold files of the same name in different folders: keep them all.
  find "$testdata" -type f -iname "$pattern" -exec cp --backup=numbered -t "$dir" {} +
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# No more fuzzers at once than there are cores: the per-input timeout is
# wall-clock time, and eleven fuzzers sharing two cores would see a slow but
# sound input as a hang. Each fuzzer still gets its SECONDS.
at_once=$(( $(nproc) / jobs ))
[ "$at_once" -ge 1 ] || at_once=1
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$at_once" ]; do wait -n || true; done
  name=${t#fuzz_}
  corpus=$build/corpus/$t seeds=$build/seeds/$t artifacts=$build/artifacts/$t
  logs=$build/logs/$t
  rm -rf "$seeds" "$logs"
  mkdir -p "$corpus" "$seeds" "$artifacts" "$logs"
  [ -d "fuzz/seeds/$name" ] && cp -r "fuzz/seeds/$name/." "$seeds/"
  seed_public "$t" "$seeds"
  parallel=()
  [ "$jobs" -gt 1 ] && parallel=(-jobs="$jobs" -workers="$jobs")
  dict=()
  [ -f "fuzz/$name.dict" ] && dict=(-dict="$root/fuzz/$name.dict")
  (
    cd "$logs"
    rc=0
    "$build/fuzz/$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
      -max_len="${max_len[$t]}" -artifact_prefix="$artifacts/" -print_final_stats=1 \
      "${parallel[@]}" "${dict[@]}" "$corpus" "$seeds" \
      >"$logs/run.log" 2>&1 || rc=$?
    echo "$rc" >"$logs/exit"
  ) &
done
wait

status=0
for t in "${targets[@]}"; do
  logs=$build/logs/$t
  rc=$(cat "$logs/exit" 2>/dev/null || echo 1)
  # With -jobs each process writes fuzz-N.log; a finding in any of them counts.
  if [ "$rc" -ne 0 ] || grep -qsE '^==[0-9]+==ERROR|^SUMMARY: |Test unit written|runtime error:' \
      "$logs"/*.log; then
    echo "run_fuzz: $t found a problem (exit $rc); see $logs and $build/artifacts/$t" >&2
    grep -hsE -A3 'ERROR:|runtime error:|Test unit written' "$logs"/*.log | head -40 >&2 || true
    status=1
  else
    runs=$(grep -hsoE 'stat::number_of_executed_units: *[0-9]+' "$logs"/*.log |
      awk '{s += $2} END {print s + 0}')
    echo "run_fuzz: $t clean, $runs executions in ${seconds}s x $jobs"
  fi
done
exit $status
