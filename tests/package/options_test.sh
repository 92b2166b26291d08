#!/usr/bin/env bash
# Every option that PROGRAM --help names is in its man page and in its bash
# and zsh completions, and the values the completions offer for an option
# are the range that --help gives it. The options are read off --help at
# test time, so a new option is checked as soon as --help lists it.
#   options_test.sh PROGRAM MAN_PAGE BASH_COMPLETION ZSH_COMPLETION
set -euo pipefail
program=$(realpath "$1") man_page=$(realpath "$2")
bash_completion=$(realpath "$3") zsh_completion=$(realpath "$4")
command -v zsh >/dev/null || {
  echo "SKIP: zsh is missing (scripts/deps.sh installs it)"
  exit 77
}
bash_completion_lib=/usr/share/bash-completion/bash_completion
[[ -f $bash_completion_lib ]] || {
  echo "SKIP: bash-completion is missing (scripts/deps.sh installs it)"
  exit 77
}
name=${program##*/}
help=$("$program" --help)
mapfile -t options < <(grep -oE -- '(^|[^[:alnum:]-])--[a-z][a-z-]*' <<<"$help" |
  grep -oE -- '--[a-z][a-z-]*' | sort -u)
echo "options in $name --help: ${options[*]}"
[[ ${#options[@]} -gt 5 ]] || { echo "FAIL: too few options read off --help"; exit 1; }

# An option with its description, as --help lays it out: the option two
# blanks in (after its short name, "-j, ", where it has one), the
# description beside it and continued on further lines.
declare -A ranges
while IFS=$'\t' read -r option text; do
  if [[ $text =~ ([0-9]+)\ to\ ([0-9]+) ]]; then
    ranges[$option]="${BASH_REMATCH[1]} ${BASH_REMATCH[2]}"
  fi
done < <(awk '
  /^  (-[a-zA-Z], )?--[a-z]/ {
    if (opt != "") print opt "\t" text
    opt = ($1 ~ /,$/) ? $2 : $1; text = $0; next }
  /^                 / && opt != "" { text = text " " $0; next }
  { if (opt != "") print opt "\t" text; opt = "" }
  END { if (opt != "") print opt "\t" text }' <<<"$help")
echo "ranges: $(for o in "${!ranges[@]}"; do printf '%s=%s ' "$o" "${ranges[$o]// /..}"; done)"
[[ ${#ranges[@]} -gt 0 ]] || { echo "FAIL: no option range read off --help"; exit 1; }

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
has_word() { grep -qE -- "(^|[^a-z-])$2([^a-z-]|\$)" <<<"$1"; }

# The man page, with roff's font changes and escaped hyphens undone.
man_text=$(sed -e 's/\\f[BIRP]//g' -e 's/\\-/-/g' "$man_page")
for option in "${options[@]}"; do
  has_word "$man_text" "$option" || fail "man page ${man_page##*/} lacks $option"
done

# Bash: what the completion function offers, called as bash-completion calls
# it, in a folder with a subfolder, a picture and another file.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/sub folder"
touch "$work/a.jpg" "$work/b.BMP" "$work/notes.txt"
complete_bash() {
  (cd "$work" && bash --norc --noprofile -c '
    source "$1"; source "$2"; shift 2
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"; COMP_LINE=${COMP_LINE// = /=}; COMP_POINT=${#COMP_LINE}
    compopt() { :; }  # only a real completion may change its options
    complete -p "${COMP_WORDS[0]}" >/dev/null
    func=$(complete -p "${COMP_WORDS[0]}" | sed "s/.*-F \([^ ]*\).*/\1/")
    "$func" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}"' \
    bash "$bash_completion_lib" "$bash_completion" "$@")
}
offered=$(complete_bash "$name" -- | sed 's/=$//')
for option in "${options[@]}"; do
  has_word "$offered" "$option" || fail "bash completion does not offer $option"
done
for option in "${!ranges[@]}"; do
  read -r low high <<<"${ranges[$option]}"
  [[ $(complete_bash "$name" "$option" "") == "$(seq "$low" "$high")" ]] ||
    fail "bash completion of $option is not $low to $high"
done
# The same after "=", which bash splits off as a word of its own.
read -r low high <<<"${ranges[--permit]}"
[[ $(complete_bash "$name" --permit = "") == "$(seq "$low" "$high")" ]] ||
  fail "bash completion of --permit= is not $low to $high"
[[ $(complete_bash "$name" "") == "sub folder/" || $(complete_bash "$name" "") == "sub folder" ]] ||
  fail "bash completion of TARGET is not the folders: $(complete_bash "$name" "")"
[[ $(complete_bash "$name" --judge "" | sort | tr '\n' ' ') == "a.jpg b.BMP sub folder " ]] ||
  fail "bash completion after --judge is not the pictures and folders: $(complete_bash "$name" --judge "" | tr '\n' ' ')"

# Zsh: the completion parses, and names every option with the range of
# --help.
zsh -n "$zsh_completion" || fail "zsh completion does not parse"
zsh_text=$(cat "$zsh_completion")
for option in "${options[@]}"; do
  grep -qE -- "(^|['\"{,)*])$option(=?\[|'|\})" <<<"$zsh_text" ||
    fail "zsh completion lacks $option"
done
for option in "${!ranges[@]}"; do
  read -r low high <<<"${ranges[$option]}"
  grep -qF -- "'$option=[" <<<"$zsh_text" &&
    grep -F -- "'$option=[" <<<"$zsh_text" | grep -qF -- "({$low..$high})" ||
    fail "zsh completion of $option is not $low to $high"
done

if [[ $failed -ne 0 ]]; then
  exit 1
fi
echo "$name: man page and completions cover every option of --help"
