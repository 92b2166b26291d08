#!/usr/bin/env bash
# The package holds every path named after DEB (programs, help file, desktop
# entries, icons, man pages, completions, metainfo); each link in it points
# at a file the package holds; every desktop entry passes
# desktop-file-validate and has keywords, the metainfo appstreamcli
# validate-tree, each names a desktop entry and an icon the package holds,
# and the metainfo provides every program of /usr/bin.
#   contents_test.sh DEB PATH...
set -euo pipefail
deb=$1
shift
for tool in dpkg-deb desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || {
    echo "SKIP: $tool is missing (scripts/deps.sh installs it)"
    exit 77
  }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
root=$work/root
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

echo "== file list"
dpkg-deb -c "$deb" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; print }' | sed 's/^ *//'
for path in "$@"; do
  [[ -e $root/$path || -L $root/$path ]] || fail "missing /$path"
done
# Links resolve inside the package (a link to a file the package lacks
# would work on the build machine only by chance).
while IFS= read -r link; do
  target=$(readlink -f "$link")
  [[ $target == "$root"/* && -f $target ]] ||
    fail "link /${link#"$root"/} points outside the package"
done < <(find "$root" -type l)

echo "== desktop-file-validate"
shopt -s nullglob
entries=("$root"/usr/share/applications/*.desktop)
[[ ${#entries[@]} -gt 0 ]] || fail "no desktop entry"
for entry in "${entries[@]}"; do
  desktop-file-validate "$entry" || fail "desktop-file-validate ${entry##*/}"
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [[ -f $root/usr/share/icons/hicolor/scalable/apps/$icon.svg &&
     -f $root/usr/share/icons/hicolor/48x48/apps/$icon.png ]] ||
    fail "${entry##*/}: icon '$icon' is not in the package"
  exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  [[ -x $root/usr/bin/$exec ]] || fail "${entry##*/}: Exec=$exec is not in /usr/bin"
  # What a menu's search finds the entry by.
  grep -q '^Keywords=' "$entry" || fail "${entry##*/}: no Keywords"
done

echo "== appstreamcli validate-tree --no-net"
metainfo=("$root"/usr/share/metainfo/*.metainfo.xml)
[[ ${#metainfo[@]} -gt 0 ]] || fail "no metainfo"
# Each file on its own, and the tree as a software centre reads it.
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree"
for file in "${metainfo[@]}"; do
  appstreamcli validate --no-net "$file" >/dev/null ||
    fail "appstreamcli validate ${file##*/}"
  grep -q '<launchable type="desktop-id">' "$file" ||
    fail "${file##*/}: no desktop-id launchable"
  while IFS= read -r id; do
    [[ -f $root/usr/share/applications/$id ]] ||
      fail "${file##*/}: launchable $id is not in the package"
  done < <(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$file")
done
# A software centre finds each program of the package by its name.
for program in "$root"/usr/bin/*; do
  grep -qs "<binary>${program##*/}</binary>" "${metainfo[@]}" ||
    fail "no metainfo provides the program ${program##*/}"
done

if [[ $failed -ne 0 ]]; then
  exit 1
fi
echo "package contents: all checks passed"
