# bash completion for test_vqr: its options, the port numbers 1 and 2, the
# machine's serial ports for a port or --device (as test_vqr --list sees them,
# which opens none, less the kernel's console), the network ports' schemes,
# and files where an option takes one.

# The devices and by-id names of `test_vqr --list`, one a line, without the
# paragraph of a console. $1 is the program as the command line names it.
_test_vqr_devices() {
  LC_ALL=C.UTF-8 "$1" --list 2>/dev/null | awk '
    /^\// {
      console = index($0, ": console of this machine") > 0
      if (!console) print substr($0, 1, index($0, ": ") - 1)
      next
    }
    /^  by-id / { if (!console) print $2 }'
}

# A serial port or a network port's scheme that begins with the word; a file
# where none does (a pty, a link of one's own), but no other node of /dev.
_test_vqr_device_or_file() {
  local program=$1
  COMPREPLY=($(compgen -W "$(_test_vqr_devices "$program") rfc2217:// socket://" -- "$cur"))
  if [[ ${#COMPREPLY[@]} -eq 0 ]]; then
    [[ $cur == /dev/* && $cur != /dev/pts/* ]] || _filedir
    return
  fi
  [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *:// ]] && compopt -o nospace
  __ltrim_colon_completions "$cur"
}

_test_vqr() {
  local cur prev words cword split
  _init_completion -s -n : || return
  local program=${words[0]}

  case $prev in
    --device)
      _test_vqr_device_or_file "$program"
      return
      ;;
    --sim-record | --replay | --serve | --boot | --trace | --expect-file | --junit)
      _filedir
      return
      ;;
    --palette)
      COMPREPLY=($(compgen -W 'vga contrast' -- "$cur"))
      return
      ;;
    --run | --expect | --unit)
      return
      ;;
  esac
  $split && return

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '--device --simulate --replay --serve --sim-record --boot --trace --palette --run --json
      --expect --expect-file --keep-going --junit --unit --list --help --version -h -V' -- "$cur"))
    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
    return
  fi
  if [[ $cur == */* || $cur == *:* ]]; then
    _test_vqr_device_or_file "$program"
    return
  fi
  COMPREPLY=($(compgen -W '1 2' -- "$cur"))
} && complete -F _test_vqr test_vqr
