# bash completion for vesk-cli                                -*- shell-script -*-
# Options with their value ranges; folders for TARGET and DESTINATION, and
# pictures (with folders to reach them) after --judge.

_vesk_cli() {
  local cur prev words cword split
  _init_completion -s || return

  case $prev in
    --permit) COMPREPLY=($(compgen -W "$(echo {5..20})" -- "$cur")); return ;;
    --determine) COMPREPLY=($(compgen -W "$(echo {1..20})" -- "$cur")); return ;;
    --accuracy) COMPREPLY=($(compgen -W "$(echo {1..40})" -- "$cur")); return ;;
    --thumbnail) COMPREPLY=($(compgen -W "$(echo {1..300})" -- "$cur")); return ;;
    --banner) COMPREPLY=($(compgen -W "$(echo {15..50})" -- "$cur")); return ;;
    --jobs) COMPREPLY=($(compgen -W "$(echo {1..256})" -- "$cur")); return ;;
    --journal-days) COMPREPLY=($(compgen -W "$(echo {0..36500})" -- "$cur")); return ;;
    --memory-budget) return ;;  # a number of MiB, at least 16
    --explain)
      # The folder the pictures of the sample points go into.
      _filedir -d
      return
      ;;
    --target)
      # The folder the judged files lie below.
      _filedir -d
      return
      ;;
    --shard) return ;;  # K/N
    --files-from)
      # A list of files to judge, or - for standard input.
      _filedir
      [[ -z $cur || $cur == - ]] && COMPREPLY+=(-)
      return
      ;;
    --report)
      # A file to write, or - for standard output.
      _filedir
      [[ -z $cur || $cur == - ]] && COMPREPLY+=(-)
      return
      ;;
    --formats)
      # One format, or the list typed so far with one more.
      local done="" part=$cur
      [[ $cur == *,* ]] && done=${cur%,*}, part=${cur##*,}
      COMPREPLY=($(compgen -P "$done" -W "all jpg jpeg bmp png gif webp tif tiff heic heif" -- "$part"))
      compopt -o nospace
      return
      ;;
    --exclude) return ;;  # a pattern of the user's own
    --help | -h | --version) return ;;
  esac
  $split && return

  # After a lone --, every word is an operand.
  local i judge=false operands_only=false
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      --) operands_only=true ;;
      --judge) judge=true ;;
    esac
  done

  if [[ $cur == -* ]] && ! $operands_only; then
    COMPREPLY=($(compgen -W '--permit= --determine= --accuracy= --thumbnail=
      --banner= --no-skin-check --no-banner-check --no-thumbnail-check
      --move-non-skin --delete-source --confirm-overwrite --settings --dry-run
      --report= --jobs= --quiet --verbose --judge --all-permit-levels --explain= --marks
      --files-from= --null --target= --shard= --formats=
      --exclude= --exclude-junk --keep-tree --memory-budget= --no-cache
      --help --version
      --trash --journal-days=' -- "$cur"))
    # An option that takes a value is offered with "=", so the value can
    # follow without a blank.
    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
    return
  fi

  if $judge; then
    _filedir '@(jpg|jpeg|bmp)'
  elif ((cword == 1)) && [[ -n $cur ]]; then
    # The journal commands once begun, or the target folder.
    _filedir -d
    COMPREPLY+=($(compgen -W 'runs undo' -- "$cur"))
  else
    _filedir -d
  fi
} &&
  complete -F _vesk_cli vesk-cli

# ex: filetype=sh
