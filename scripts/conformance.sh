#!/usr/bin/env bash
# Holds the picture loaders against the formats' reference decoders on the
# public conformance suites (the folders named, else tests/data): every
# file is judged by vesk-cli, and the reference decoder's picture (written as
# PNG) is judged the same way; the two agree when both give the same samples
# and skin counts at every PermitLevel (step 1, the banner and thumbnail
# checks off), or when both refuse the file. Not part of CI: the public
# suites are large and live outside the repository.
#
#   scripts/conformance.sh DIR [SUITE...]
#   VESK_CLI=PATH scripts/conformance.sh DIR SUITE...   # another vesk-cli
#
# Each SUITE is a folder of pictures (for example the public suites kept
# beside a checkout, and tests/data); without one, tests/data alone.
# DIR receives the reference decodes, results.tsv (one line a file) and
# disagreements.txt; the table goes to standard output.
set -uo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: scripts/conformance.sh DIR [SUITE...]}
shift
suites=("$@")
[[ ${#suites[@]} -gt 0 ]] || suites=("$here/tests/data")
cli=${VESK_CLI:-}
if [[ -z $cli ]]; then
  for candidate in "$here"/build*/src/cli/vesk-cli; do
    [[ -x $candidate ]] && cli=$candidate && break
  done
fi
[[ -x $cli ]] || { echo "no vesk-cli built; name it in VESK_CLI" >&2; exit 2; }
# Debian's Python, which python3-pil serves, wherever another comes first.
py=python3
[[ -x /usr/bin/python3 ]] && py=/usr/bin/python3
mkdir -p "$out/ref"
out=$(cd "$out" && pwd)
export cli out py

for tool in pngtopnm pnmtopng djpeg dwebp tiff2rgba heif-convert djxl avifdec python3; do
  command -v "$tool" >/dev/null || echo "note: $tool is missing; its files go through Pillow" >&2
done
$py -c 'import PIL' 2>/dev/null ||
  echo "note: Pillow is missing (python3-pil): GIF, BMP and TIFF have no reference" >&2

# The verdict vesk-cli gives FILE, reduced to what is compared: "refused"
# or the samples and the skin counts at every PermitLevel.
judged() {
  local line
  line=$(timeout 120 "$cli" --judge --formats all --accuracy 1 \
    --no-banner-check --no-thumbnail-check --all-permit-levels -- "$1" 2>/dev/null)
  case $line in
    *'"verdict": "error"'*|'') echo refused ;;
    *) sed -E 's/.*"samples": ([0-9]+).*"skin_samples_by_permit_level": \[([0-9, ]+)\].*/\1 [\2]/' <<<"$line" ;;
  esac
}
export -f judged

# The format class of FILE, by its first bytes.
class_of() {
  local head
  head=$(head -c 16 -- "$1" | od -An -tx1 | tr -d ' \n')
  case $head in
    89504e47*) echo png ;;
    ffd8ff*) echo jpeg ;;
    424d*) echo bmp ;;
    47494638*) echo gif ;;
    52494646????????57454250*) echo webp ;;
    49492a00*|4d4d002a*|49492b00*|4d4d002b*) echo tiff ;;
    ????????66747970617669*) echo avif ;;
    ????????66747970*) echo heif ;;
    ff0a*|0000000c4a584c20*) echo jxl ;;
    *) echo other ;;
  esac
}
export -f class_of

pillow_png() {
  "$py" - "$1" "$2" <<'EOF' 2>/dev/null
import sys
from PIL import Image
Image.open(sys.argv[1]).convert("RGB").save(sys.argv[2])
EOF
}
export -f pillow_png

# Writes the reference decoder's picture of FILE as PNG to REF; fails when
# the reference refuses the file.
reference() {
  local file=$1 ref=$2 class=$3 tmp=$2.tmp
  case $class in
    png) if command -v pngtopnm >/dev/null; then
           pngtopnm -- "$file" 2>/dev/null | pnmtopng >"$ref" 2>/dev/null &&
             [[ -s $ref ]]
         else pillow_png "$file" "$ref"; fi ;;
    jpeg) djpeg -ppm -outfile "$tmp" "$file" 2>/dev/null &&
            pillow_png "$tmp" "$ref" ;;
    webp) dwebp "$file" -o "$ref" >/dev/null 2>&1 ;;
    tiff) tiff2rgba "$file" "$tmp" >/dev/null 2>&1 && pillow_png "$tmp" "$ref" ;;
    gif|bmp) pillow_png "$file" "$ref" ;;
    heif) heif-convert "$file" "$ref" >/dev/null 2>&1 && [[ -s $ref ]] ;;
    avif) avifdec "$file" "$ref" >/dev/null 2>&1 ;;
    jxl) djxl "$file" "$ref" >/dev/null 2>&1 ;;
    *) return 1 ;;
  esac
  local status=$?
  rm -f "$tmp"
  # heif-convert names further images of a file "-1", "-2": the first is
  # the one a reader takes.
  [[ $status -eq 0 || ! -s ${ref%.png}-1.png ]] || { mv "${ref%.png}-1.png" "$ref"; status=0; }
  return $status
}
export -f reference

one_file() {
  local file=$1 class ref ours theirs outcome
  class=$(class_of "$file")
  ref=$out/ref/$(printf '%s' "$file" | md5sum | cut -c1-16).png
  ours=$(judged "$file")
  if reference "$file" "$ref" "$class"; then theirs=$(judged "$ref"); else theirs=refused; fi
  if [[ $ours == "$theirs" ]]; then
    outcome=agree
  elif [[ $ours == refused ]]; then
    outcome=vesk-refused
  elif [[ $theirs == refused ]]; then
    outcome=reference-refused
  else
    outcome=counts-differ
  fi
  printf '%s\t%s\t%s\t%s\t%s\n' "$class" "$outcome" "$file" "$ours" "$theirs"
}
export -f one_file

{
  find "${suites[@]}" -type f \
    ! -name '*.md' ! -name 'README*' ! -name 'LICENSE*' ! -name 'COPYING' \
    ! -name '*.txt' ! -name '*.ijg' -print0 2>/dev/null |
    xargs -0 -n 1 -P "$(nproc)" bash -c 'one_file "$0"'
} | sort >"$out/results.tsv"

grep -v -P '\tagree\t' "$out/results.tsv" >"$out/disagreements.txt"
awk -F'\t' '
  { files[$1]++; total++
    if ($2 == "agree") { agree[$1]++; all_agree++; if ($4 == "refused") invalid[$1]++ }
    else { differ[$1]++; all_differ++; kinds[$1] = kinds[$1] " " $2 } }
  END {
    printf "%-6s %6s %6s %9s %9s  %s\n", "class", "files", "agree", "(refused)", "disagree", "disagreements"
    n = split("png jpeg bmp gif webp tiff heif avif jxl other", order, " ")
    for (i = 1; i <= n; i++) {
      c = order[i]; if (!(c in files)) continue
      split(kinds[c], k, " "); delete count
      for (j in k) count[k[j]]++
      detail = ""
      for (d in count) detail = detail (detail == "" ? "" : ", ") count[d] " " d
      printf "%-6s %6d %6d %9d %9d  %s\n", c, files[c], agree[c], invalid[c], differ[c], detail
    }
    printf "%-6s %6d %6d %9s %9d\n", "all", total, all_agree, "", all_differ
  }' "$out/results.tsv"
