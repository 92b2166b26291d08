#!/usr/bin/env bash
# The lint step: clang-format over every C++ source and header in the
# repository (any difference fails), then clang-tidy with the root .clang-tidy
# over the sources of src/, tests/ and bench/ in the compilation database of
# BUILD (default: build, configured and built when it has none yet, since the
# window's generated headers must exist).
#
#   scripts/lint.sh [BUILD]
#   VESK_TIDY_FATAL=0 scripts/lint.sh   # list clang-tidy's findings only
#
# Any clang-tidy finding fails the step, so that CI stops a new one. A
# finding that is wrong for the code at hand is silenced at its line,
# `// NOLINT(check-name): reason`, never by turning a check off for a folder
# or a file.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
jobs=${VESK_JOBS:-$(nproc)}
tidy_fatal=${VESK_TIDY_FATAL:-1}

mapfile -t sources < <(git ls-files '*.cc' '*.h')
echo "lint: clang-format over ${#sources[@]} files" >&2
if ! clang-format --dry-run --Werror "${sources[@]}"; then
  echo "lint: clang-format found files to format (clang-format -i FILE...)" >&2
  exit 1
fi

if [ ! -f "$build/compile_commands.json" ] || [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
# The generated headers (uic, moc) and the test discovery need a built tree.
cmake --build "$build" -j "$jobs" >/dev/null

log=$build/clang-tidy.log
echo "lint: clang-tidy over src/, tests/ and bench/ (log: $log)" >&2
run-clang-tidy -p "$build" -j "$jobs" -quiet "^$root/(src|tests|bench)/" \
  >"$log" 2>&1 || true
# One line per finding, without the compiler's colours and repeats of a
# header's findings from each file that includes it.
findings=$(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E ': (warning|error): ' |
  sed "s|^$root/||" | sort -u || true)
if grep -q 'clang-diagnostic-error' <<<"$findings"; then
  echo "lint: clang-tidy could not compile a file (listed below); see $log" >&2
fi
count=$(grep -c . <<<"$findings" || true)
if [ "$count" -eq 0 ]; then
  echo "lint: clang-tidy clean" >&2
  exit 0
fi
echo "$findings" >&2
echo "lint: clang-tidy: $count finding(s)" >&2
if [ "$tidy_fatal" = 0 ]; then
  echo "lint: clang-tidy findings listed only (VESK_TIDY_FATAL=0)" >&2
  exit 0
fi
exit 1
