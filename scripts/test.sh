#!/usr/bin/env bash
# Installs what is missing, builds Vesk and runs every test: the whole suite,
# then the picture tests against other builds of the JPEG library, then the
# lint step (clang-format must pass; clang-tidy lists its findings),
# then every test not labelled slow again under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the tests of the threaded layers (run,
# transfer, command line, window) under ThreadSanitizer, then a short run of
# every fuzzer. Prints the time of each step at the end.
#
#   scripts/test.sh
#   VESK_JOBS=N scripts/test.sh   # N build and test jobs (default: all cores)
#   VESK_OTHER_JPEG=1 scripts/test.sh  # also against other JPEG library builds
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/deps.sh
jobs=${VESK_JOBS:-$(nproc)}
export VESK_JOBS=$jobs
# The window tests run without a display.
export QT_QPA_PLATFORM=offscreen

timings=()
step() {  # step NAME COMMAND...: runs COMMAND and notes how long it took
  local name=$1 start=$SECONDS
  shift
  echo "== $name" >&2
  "$@"
  timings+=("$(printf '%-10s %5ds' "$name" $((SECONDS - start)))")
}

suite() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_WERROR=ON \
    >/dev/null
  cmake --build build -j "$jobs"
  ctest --test-dir build --output-on-failure -j "$jobs"
}

# A test that limits its own address space cannot run under a sanitizer,
# whose shadow memory needs terabytes of it; nor one that leaves the program
# a handful of descriptors, since the sanitizers' runtime opens a pipe of its
# own for each of its memory checks (and reports a fault when it cannot).
sanitizer_skips='^(RunTest\.WorkersTheSystemRefusesAreDoneWithout|CliTest\.ALowDescriptorLimitCostsNoPicture)$'

asan() {
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=ON \
    -DVESK_WERROR=ON -DVESK_BUILD_BENCH=OFF >/dev/null
  cmake --build build-asan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE slow \
    -E "$sanitizer_skips"
}

# Qt's libraries are not instrumented: what they allocate and free on both
# threads is left out (ignore_noninstrumented_modules). Qt's event queue,
# whose locks the sanitizer cannot see, only wakes the window's thread: the
# work handed over goes under locks it sees (tests/support/tsan.supp says
# which, and holds what would still need suppressing).
# The desktop session test forks a child that starts threads of its own,
# which the sanitizer allows only with die_after_fork=0.
# The tuning window's tests run too: its pass, picture view and store of
# tallies hand work between threads.
tsan() {
  local layers=(run transfer cli app tune)
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_TSAN=ON \
    -DVESK_WERROR=ON -DVESK_BUILD_BENCH=OFF >/dev/null
  local layer targets=()
  for layer in "${layers[@]}"; do targets+=("tests/$layer/all"); done
  cmake --build build-tsan -j "$jobs" --target "${targets[@]}"
  for layer in "${layers[@]}"; do
    TSAN_OPTIONS="ignore_noninstrumented_modules=1 die_after_fork=0 second_deadlock_stack=1 suppressions=$root/tests/support/tsan.supp" \
      ctest --test-dir "build-tsan/tests/$layer" --output-on-failure -j "$jobs" -LE slow \
      -E "$sanitizer_skips"
  done
}

step suite suite
# The picture tests against other builds of the JPEG library: libjpeg-turbo
# from Debian's source with the jpeg8 interface and without SIMD, and the
# installed one with its version texts changed (about 2 minutes on 2 cores).
# Asked for with VESK_OTHER_JPEG=1: it fetches Debian's source package, and
# the test command itself needs nothing beyond the clone and installed
# packages.
if [ "${VESK_OTHER_JPEG:-0}" = 1 ]; then
  step jpeg-libs scripts/other_jpeg.sh --default build
fi
step lint scripts/lint.sh build
step asan asan
step tsan tsan
# A short run of each fuzzer (the long runs are done while working); any
# crash, leak, timeout or out-of-memory fails the tests.
step fuzz fuzz/run_fuzz.sh 20

printf '%s\n' "Time of each step:" "${timings[@]}" >&2
