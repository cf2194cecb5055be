# bash completion for test_vqr: its options, the port numbers 1 and 2, the
# machine's serial devices for a port or --device, and files where an option
# takes one.

_test_vqr_devices() {
  local device
  for device in /dev/serial/by-id/* /dev/ttyUSB* /dev/ttyACM* /dev/ttyS*; do
    [[ -e $device ]] && printf '%s\n' "$device"
  done
}

# A serial device that begins with the word, or any file where none does (a
# pty, a link of one's own).
_test_vqr_device_or_file() {
  COMPREPLY=($(compgen -W "$(_test_vqr_devices)" -- "$cur"))
  [[ ${#COMPREPLY[@]} -eq 0 ]] && _filedir
}

_test_vqr() {
  local cur prev words cword
  _init_completion -s || return

  case $prev in
    --device)
      _test_vqr_device_or_file
      return
      ;;
    --sim-record | --boot | --trace)
      _filedir
      return
      ;;
    --run | --expect)
      return
      ;;
  esac
  $split && return

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '--device --simulate --sim-record --boot --trace --run --json
      --expect --keep-going --list --help --version -h -V' -- "$cur"))
    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
    return
  fi
  if [[ $cur == */* ]]; then
    _test_vqr_device_or_file
    return
  fi
  COMPREPLY=($(compgen -W '1 2' -- "$cur"))
} && complete -F _test_vqr test_vqr
