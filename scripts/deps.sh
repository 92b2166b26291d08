#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Vesk need.
set -euo pipefail
packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config clang-format clang-tidy
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
  qt6-tools-dev qt6-l10n-tools dbus-daemon
  libjpeg62-turbo-dev libjpeg-turbo-progs imagemagick
  libpng-dev libgif-dev libwebp-dev libtiff-dev libheif-dev
  libjxl-dev libavif-dev libdav1d-dev libraw-dev
  webp gifsicle libtiff-tools libheif-examples python3-pil
  libjxl-tools libavif-bin
  libgtest-dev libgmock-dev
  qt6-translations-l10n fonts-noto-cjk xdg-utils fp-utils python3
  exfatprogs exfat-fuse libxxhash-dev
  # The store of tallies (src/cache) and its command-line tool for a look.
  libsqlite3-dev sqlite3
  # A single-node cluster engine that the slow shard test starts, and the
  # GNU parallel of the ssh recipe in contrib/.
  slurm-wlm munge parallel
  # libjpeg-turbo's SIMD code, built from source by scripts/other_jpeg.sh.
  nasm
  # The benchmarks' timings (bench/).
  hyperfine
  # The Debian package and its checks.
  dpkg-dev file librsvg2-bin help2man scdoc desktop-file-utils appstream
  lintian bash-completion zsh debootstrap wget
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq "${missing[@]}"
