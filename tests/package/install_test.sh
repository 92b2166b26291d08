#!/usr/bin/env bash
# On a fresh minimal Debian 12 made by debootstrap: the package installs with
# its dependencies, vesk-cli runs, the window program starts and finds its
# help file, and dpkg -r takes away every file the package brought.
#   install_test.sh DEB CACHE_DIR
# CACHE_DIR keeps the downloaded base system between runs. Skips (exit 77),
# saying why, when not root, without debootstrap, or when no Debian mirror
# answers.
set -euo pipefail
deb=$(realpath "$1")
cache=$2
suite=bookworm

skip() {
  echo "SKIP: $*"
  exit 77
}
[[ $(id -u) -eq 0 ]] || skip "needs root for debootstrap and chroot"
command -v debootstrap >/dev/null ||
  skip "debootstrap is missing (scripts/deps.sh installs it)"
command -v unshare >/dev/null || skip "unshare is missing"

# The mirror that apt's own sources name for the suite, else Debian's
# default one.
mirror=$(apt-get indextargets --format '$(SUITE) $(REPO_URI)' \
  'Created-By: Packages' 2>/dev/null | awk -v s=$suite '$1 == s { print $2; exit }')
mirror=${mirror:-http://deb.debian.org/debian/}
wget -q --spider --timeout=20 --tries=2 "${mirror%/}/dists/$suite/Release" ||
  skip "no Debian mirror answers here (tried ${mirror%/}/dists/$suite/Release)"

start=$SECONDS
work=$(mktemp -d)
root=$work/root
trap 'rm -rf "$work"' EXIT
mkdir -p "$cache"
echo "== debootstrap $suite from $mirror"
debootstrap --variant=minbase --cache-dir="$(realpath "$cache")" \
  "$suite" "$root" "$mirror" >"$work/debootstrap.log" 2>&1 || {
  tail -20 "$work/debootstrap.log"
  echo "FAIL: debootstrap"
  exit 1
}
echo "base system in $((SECONDS - start)) s"
cp "$deb" "$root/tmp/vesk.deb"

# Everything inside the chroot runs in a mount namespace of its own, so the
# /proc it needs goes away with it, whatever happens.
cat >"$root/tmp/steps.sh" <<'EOF'
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 PATH=/usr/sbin:/usr/bin:/sbin:/bin
failed=0
fail() { echo "FAIL: $*"; failed=1; }
# The files on the system, less those that dpkg, apt and the tests' own
# runs write.
snapshot() {
  find / -xdev \( -path /proc -o -path /tmp -o -path /root -o -path /run \
    -o -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/cache \
    -o -path /var/log \) -prune -o -print | sort
}

echo "== apt-get install the package and its dependencies"
apt-get update -qq
apt-get install -y -qq --no-install-recommends /tmp/vesk.deb >/tmp/apt.log 2>&1 ||
  { tail -30 /tmp/apt.log; echo "FAIL: apt-get install"; exit 1; }
# Now the dependencies are there: remove the package, and install it again
# with dpkg alone, as a user with the dependencies would.
dpkg -r vesk >/dev/null
snapshot >/tmp/before
echo "== dpkg -i"
dpkg -i /tmp/vesk.deb || { echo "FAIL: dpkg -i"; exit 1; }

echo "== vesk-cli --version"
version=$(vesk-cli --version) || fail "vesk-cli --version failed"
echo "$version"
[[ $version == "vesk-cli "* ]] || fail "vesk-cli --version printed '$version'"
vesk-cli --help >/dev/null || fail "vesk-cli --help failed"

echo "== the window program and its help file"
program=$(readlink -f /usr/bin/vesk)
echo "vesk is $program"
help=$(dirname "$program")/VESKHELP.chm
[[ -f $help ]] || fail "no help file beside $program"
missing=$(ldd "$program" /usr/bin/vesk-cli | grep 'not found' || true)
[[ -z $missing ]] || fail "libraries missing: $missing"
# Without a display, through Qt's offscreen platform: the window comes up
# and is still running when it is stopped.
status=0
HOME=/root QT_QPA_PLATFORM=offscreen timeout 5 vesk >/tmp/vesk.log 2>&1 || status=$?
[[ $status -eq 124 ]] || { cat /tmp/vesk.log; fail "vesk ended with status $status"; }

echo "== dpkg -r"
dpkg -L vesk >/tmp/files
dpkg -r vesk || fail "dpkg -r"
snapshot >/tmp/after
if ! diff /tmp/before /tmp/after; then
  fail "dpkg -r left the system different from before dpkg -i"
fi
while IFS= read -r path; do
  [[ -d $path && ! -L $path ]] && continue
  [[ -e $path || -L $path ]] && fail "left after dpkg -r: $path"
done </tmp/files
echo "files of the package: $(grep -c . /tmp/files) paths"
exit $failed
EOF

status=0
unshare --mount --propagation private -- sh -c '
  mount -t proc proc "$1/proc" && chroot "$1" bash /tmp/steps.sh' sh "$root" ||
  status=$?
echo "install test took $((SECONDS - start)) s"
[[ $status -eq 0 ]] || exit 1
echo "package installs, runs and is removed cleanly"
