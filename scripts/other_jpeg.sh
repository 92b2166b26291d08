#!/usr/bin/env bash
# Builds Vesk against other builds of the JPEG library and runs the picture
# tests with each (among them the grid route against that library's own full
# decode, bit for bit, and the route check that decides whether it is on):
#
#   jpeg8   libjpeg-turbo from Debian's source package, built with the jpeg8
#           interface (libjpeg.so.8: other structure layouts, other message
#           codes, another interface version text)
#   nosimd  the same source with the libjpeg 6b interface and no SIMD code
#           (the plain C transforms, upsampling and colour conversion)
#   patched a copy of the installed libjpeg.so.62 with its version texts
#           changed (same length)
#
# The last two keep the installed library's interface, so the default build
# runs with each, put first with LD_LIBRARY_PATH.
#
# Each prints its `vesk-cli --version` line; the route must say "on" with
# each, since each does the same arithmetic. The source package comes through
# a private apt state under --work (deb-src lines made from the system's own
# Debian entries), so the system's apt configuration is left as it is.
#
#   scripts/other_jpeg.sh [--work DIR] [--prefix PREFIX] [--default DIR]
#                         [--bench] [--jobs N]
#     --work     library source, builds and apt state (default
#                /tmp/vesk-other-jpeg); kept between runs, built once
#     --prefix   Vesk's build folder for jpeg8 is PREFIX-jpeg8 (default
#                build-jpeg)
#     --default  the default build (default PREFIX-default, configured and
#                built here when it has no picture tests)
#     --bench    also build the benchmark programs (bench/jpeg_libraries.sh)
#     --jobs     build jobs (default VESK_JOBS or all cores)
set -euo pipefail
cd "$(dirname "$0")/.."
work=/tmp/vesk-other-jpeg
prefix=build-jpeg
default_build=""
bench=OFF
jobs=${VESK_JOBS:-$(nproc)}
while [ $# -gt 0 ]; do
  case "$1" in
    --work) work=$2; shift 2 ;;
    --prefix) prefix=$2; shift 2 ;;
    --default) default_build=$2; shift 2 ;;
    --bench) bench=ON; shift ;;
    --jobs) jobs=$2; shift 2 ;;
    *) echo "usage: $0 [--work DIR] [--prefix PREFIX] [--default DIR]" \
            "[--bench] [--jobs N]" >&2
       exit 2 ;;
  esac
done
[ -n "$default_build" ] || default_build=$prefix-default
mkdir -p "$work"
work=$(cd "$work" && pwd)
export QT_QPA_PLATFORM=offscreen

# apt with its own sources and lists: deb-src for each Debian entry the
# system has (origin "Debian" in apt-cache policy), nothing else.
private_apt() {
  apt-get -o Dir::Etc::SourceList="$work/apt/sources.list" \
    -o Dir::Etc::SourceParts="$work/apt/none" \
    -o Dir::State::Lists="$work/apt/lists" \
    -o Dir::Cache="$work/apt/cache" -o APT::Sandbox::User=root "$@"
}

debian_sources() {
  apt-cache policy | awk '
    /^ *[0-9]+ [a-z]+:\/\// { uri = $2; split($3, s, "/"); suite = s[1]
                              comp = s[2]; next }
    /^ *release / && /o=Debian,/ && uri != "" {
      line = "deb-src " uri " " suite " " comp
      if (!(line in seen)) { seen[line] = 1; print line } }
    { uri = "" }' >"$work/apt/sources.list"
}

fetch_source() {
  [ -f "$work/src/.done" ] && return
  mkdir -p "$work/apt/none" "$work/apt/lists/partial" \
    "$work/apt/cache/archives/partial"
  debian_sources
  [ -s "$work/apt/sources.list" ] || { apt-get update -qq; debian_sources; }
  [ -s "$work/apt/sources.list" ] || {
    echo "other_jpeg.sh: no Debian entry in apt's sources" >&2; exit 1; }
  private_apt -qq update
  rm -rf "$work/src" && mkdir -p "$work/src"
  (cd "$work/src" && private_apt -qq source libjpeg-turbo >/dev/null)
  touch "$work/src/.done"
}

# build_library NAME CMAKE-OPTION...: the library into $work/NAME.
build_library() {
  local name=$1
  shift
  [ -f "$work/$name/.done" ] && return
  local src
  src=$(find "$work/src" -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -1)
  cmake -S "$src" -B "$work/build-$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DENABLE_STATIC=0 -DWITH_TURBOJPEG=0 -DWITH_JAVA=0 \
    -DCMAKE_INSTALL_PREFIX="$work/$name" "$@" >/dev/null
  cmake --build "$work/build-$name" -j "$jobs" >/dev/null
  cmake --install "$work/build-$name" >/dev/null
  touch "$work/$name/.done"
}

# The library the default build loads, with its version texts changed, same length, so that
# nothing that reads them can take this library for the one it is.
patched_library() {
  mkdir -p "$work/patched"
  local lib
  lib=$(ldd "$default_build/src/cli/vesk-cli" | awk '/libjpeg\.so\.62/ { print $3 }')
  [ -n "$lib" ] || { echo "other_jpeg.sh: no libjpeg.so.62 in vesk-cli" >&2; exit 1; }
  /usr/bin/python3 - "$(readlink -f "$lib")" "$work/patched/libjpeg.so.62" <<'EOF'
import re, sys
data = open(sys.argv[1], "rb").read()
nines = lambda m: re.sub(rb"[0-9]", b"9", m.group(0))
data, turbo = re.subn(rb"libjpeg-turbo version [0-9.]+ \(", nines, data)
data, api = re.subn(rb"(6b|[789][a-z]?)  [0-9]{2}-[A-Z][a-z]{2}-[0-9]{4}",
                    lambda m: m.group(1) + b"  01-Jan-2099", data)
if turbo == 0 or api == 0:
    sys.exit("other_jpeg.sh: the version texts were not found")
open(sys.argv[2], "wb").write(data)
EOF
}

# build_vesk DIR [CMAKE-OPTION...]: vesk-cli and the picture tests.
build_vesk() {
  local dir=$1
  shift
  local targets=(vesk-cli picture_tests)
  [ "$bench" = ON ] && targets+=(vesk_bench_load)
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVESK_WERROR=ON -DVESK_BUILD_BENCH="$bench" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
}

# check LABEL DIR LD_LIBRARY_PATH TEXT: the version line, which must hold
# TEXT (the loaded library's own version texts) and say the route is on,
# then the tests.
failed=0
check() {
  local label=$1 dir=$2 path=$3 text=$4
  local line
  line=$(LD_LIBRARY_PATH=$path "$dir/src/cli/vesk-cli" --version | grep '^JPEG:')
  echo "$label: $line"
  case "$line" in
    *"$text"*", grid route on") ;;
    *) echo "$label: not '$text' or the grid route is off" >&2; failed=1 ;;
  esac
  (cd "$dir/tests/picture" &&
   LD_LIBRARY_PATH=$path ./picture_tests --gtest_brief=1) ||
    { echo "$label: the picture tests failed" >&2; failed=1; }
}

fetch_source
build_library jpeg8 -DWITH_JPEG8=1
build_library nosimd -DWITH_SIMD=0
build_vesk "$prefix-jpeg8" -DJPEG_INCLUDE_DIR="$work/jpeg8/include" \
  -DJPEG_LIBRARY="$work/jpeg8/lib/libjpeg.so.8"
if [ ! -x "$default_build/tests/picture/picture_tests" ] || [ "$bench" = ON ]; then
  build_vesk "$default_build"
fi
patched_library
check jpeg8 "$prefix-jpeg8" "" "(libjpeg API 8"
check nosimd "$default_build" "$work/nosimd/lib" "(libjpeg API 6b"
check patched "$default_build" "$work/patched" "9.9.9 (libjpeg API 6b  01-Jan-2099)"
exit $failed
