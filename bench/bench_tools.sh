# Sourced by the benchmark scripts: the programs they time, found in the
# build folder ($build when set, else build-bench, else build, beside the
# checkout at $repo), then the tools named as arguments, each a command on
# the path or an executable file. Sets build, cli, decode and python; exits
# with status 3, saying what is missing, when something is.
find_bench_tools() {
  if [ -z "$build" ]; then
    local b
    for b in "$repo/build-bench" "$repo/build"; do
      if [ -d "$b" ]; then build=$b; break; fi
    done
  fi
  cli=${VESK_CLI:-$build/src/cli/vesk-cli}
  decode=$build/bench/vesk_bench_decode
  python=/usr/bin/python3
  local tool
  for tool in "$cli" "$decode"; do
    if [ ! -x "$tool" ]; then
      echo "missing $tool: build the targets vesk-cli and vesk_bench_decode" \
           "(cmake --build $build --target vesk-cli vesk_bench_decode)" >&2
      exit 3
    fi
  done
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 3; }
  done
}
