# The cases of the serial driver tests, as the guest runs them: one function
# case_NAME per case, run by init for vqr_case=NAME. Results go to the console
# as lines "@@NAME VALUE" for the host (tests/guest/guest_test.cpp), which
# plays the controller on ttyS1 and checks the same case from its end. A line
# "go" typed by the host on the console says that its end is ready for the
# next step. Every wait for a condition has a bound.

# Runs command $2... until it succeeds, at most $1 tenths of a second.
until_true() {
  limit=$1
  shift
  tries=0
  until "$@"; do
    tries=$((tries + 1))
    [ "$tries" -gt "$limit" ] && return 1
    usleep 100000
  done
}

# Waits until file $1 holds text $2, at most $3 tenths of a second.
wait_for() {
  until_true "$3" grep -qs "$2" "$1"
}

# Whether there is no file $1.
absent() {
  [ ! -e "$1" ]
}

# The node of the line's device, found by its hardware (vqr_line, from the
# kernel's command line): the board's second UART by its I/O port, the PCI
# card's UART by its bus, the USB adapter by its bus; fails while there is
# none.
line_node() {
  for tty in /sys/class/tty/*; do
    [ -e "$tty/device" ] || continue
    hardware=$(readlink -f "$tty/device")
    case "$vqr_line" in
      uart) [ "$(cat "$tty/port" 2>/dev/null)" = 0x2F8 ] && [ "${hardware#*/pci}" = "$hardware" ] ;;
      pci-uart) [ "${hardware#*/pci}" != "$hardware" ] && [ "${hardware#*/usb}" = "$hardware" ] ;;
      usb) [ "${hardware#*/usb}" != "$hardware" ] ;;
      *) false ;;
    esac && {
      echo "/dev/${tty##*/}"
      return 0
    }
  done
  return 1
}

# Makes the line's device ready and names its node in vqr_device. A USB
# adapter's drivers are loaded first, in the order tools/setup wrote.
device_up() {
  if [ "$vqr_line" = usb ]; then
    while read -r module; do
      insmod "/lib/modules/$module.ko" || echo "@@insmod_failed $module"
    done </lib/modules/order
  fi
  until_true 300 line_node >/dev/null || { echo "@@timeout no $vqr_line device"; return 1; }
  vqr_device=$(line_node)
  until_true 300 test -e "$vqr_device" || { echo "@@timeout no $vqr_device"; return 1; }
}

# A boot image: 8 KiB the program skips, then the 16 KiB it sends.
make_boot_image() {
  head -c $((8192 + 16384)) /dev/urandom >boot.bin
}

# The driver's own line for ttyS$1: its counters and its modem lines.
driver_line() {
  grep "^$1:" /proc/tty/driver/serial
}

# Tells file $2 on the console, each of its lines as "@@$1 LINE".
tell_file() {
  sed "s/^/@@$1 /" "$2"
}

# The host's word that its end is ready.
host_ready() {
  read -r word
  [ "$word" = go ]
}

# Every reply kind of the controller, one command each; the last one is a
# hang-up of the host end, then (once the host end is back) one more command.
case_exchange() {
  test_vqr 2 --run 5555555555 --json --keep-going >/tmp/out 2>/tmp/err
  echo "@@rc $?"
  tell_file json /tmp/out
  tell_file err /tmp/err
  host_ready || return 1
  test_vqr 2 --run 5 --json >/tmp/out 2>/tmp/err
  echo "@@rc $?"
  tell_file json /tmp/out
}

# The line setting as the driver keeps it: while the program holds the port
# in its commands' information waits (ended by SIGTERM once it is read), and
# for each init byte through the program's own port; after the program the
# port's own setting is back.
case_line_setting() {
  device_up || return 1
  echo "@@before $(stty -F "$vqr_device" | tr '\n' ' ')"
  test_vqr 2 --run 555555 --keep-going --trace /tmp/trace >/tmp/out 2>/tmp/err &
  program=$!
  wait_for /tmp/trace '> FF 01 00 35 35' 300 || echo "@@timeout no packet in the trace"
  echo "@@held $(stty -F "$vqr_device" -a | tr '\n' ' ')"
  echo "@@held_driver $(driver_line 1)"
  kill -TERM "$program"
  wait "$program"
  echo "@@rc $?"
  echo "@@after $(stty -F "$vqr_device" | tr '\n' ' ')"
  line_check settings "$vqr_device" EB 03 23 43 63 83 A3 C3 E3 F3 FB E7 00 01 02 FF
}

# A boot transfer stopped by SIGINT once the host end has taken a part of it,
# then the next command.
case_boot_stop() {
  head -c $((8192 + 16384)) /dev/urandom >boot.bin
  # A job of a shell without job control starts with SIGINT ignored; a rig
  # or a terminal's job gets it.
  line_check with-sigint test_vqr 2 --run 0 --json --trace /tmp/trace >/tmp/out 2>/tmp/err &
  program=$!
  host_ready || return 1
  kill -INT "$program"
  wait "$program"
  echo "@@rc $?"
  tell_file json /tmp/out
  grep 'discarded\|boot' /tmp/trace | sed 's/^/@@trace /'
  test_vqr 2 --run 5 --json >/tmp/out 2>/tmp/err
  echo "@@next_rc $?"
}

# SIGKILL in the middle of a boot transfer: the driver drops DTR and RTS at
# the last close all the same (HUPCL).
case_sigkill() {
  head -c $((8192 + 16384)) /dev/urandom >boot.bin
  test_vqr 2 --run 0 >/tmp/out 2>/tmp/err &
  program=$!
  host_ready || return 1
  echo "@@during $(driver_line 1)"
  kill -KILL "$program"
  wait "$program"
  echo "@@rc $?"
  # The last close drains what the driver holds, at the line's rate, first.
  tries=0
  while driver_line 1 | grep -q DTR && [ "$tries" -lt 50 ]; do
    tries=$((tries + 1))
    usleep 100000
  done
  echo "@@after $(driver_line 1)"
}

# DSR drops in the middle of a boot transfer, as when the controller resets.
case_modem_drop() {
  device_up || return 1
  head -c $((8192 + 16384)) /dev/urandom >boot.bin
  test_vqr 2 --run 0 --json --trace /tmp/trace >/tmp/out 2>/tmp/err &
  program=$!
  host_ready || return 1
  line_check drop-dsr "$vqr_device"
  wait "$program"
  echo "@@rc $?"
  tell_file json /tmp/out
  grep 'boot transfer' /tmp/trace | sed 's/^/@@trace /'
}

# --list on the guest's real serial devices, with every file it opens traced.
case_list() {
  strace -f -e trace=open,openat -o /tmp/strace test_vqr --list >/tmp/out 2>/tmp/err
  echo "@@rc $?"
  tell_file list /tmp/out
  grep -o '"/dev/[^"]*"' /tmp/strace | sort -u | sed 's/^/@@opened /'
}

# A start with no device: COM1 is ttyS0, the console. What the program wrote
# to it shows in the driver's transmit counter, which nothing else moves
# meanwhile (the program's own output goes to files).
case_console() {
  before="$(driver_line 0)"
  test_vqr --run 5 </dev/null >/tmp/out 2>/tmp/err
  rc=$?
  after="$(driver_line 0)"
  echo "@@rc $rc"
  echo "@@before $before"
  echo "@@after $after"
  tell_file err /tmp/err
}

# The screens on the console as the program's terminal, in Russian: the port
# line with the modem lines, a boot transfer stopped by Esc, one command.
case_screen() {
  head -c $((8192 + 16384)) /dev/urandom >boot.bin
  stty rows 25 cols 80
  LANG=ru_RU.UTF-8 TERM=xterm-256color test_vqr 2 2>/tmp/err
  rc=$?
  stty sane
  echo
  echo "@@rc $rc"
  tell_file err /tmp/err
}

# On the device of vqr_device: --list under strace, then commands and a
# whole boot transfer.
case_commands_boot() {
  device_up || return 1
  make_boot_image
  strace -f -e trace=open,openat -o /tmp/strace test_vqr --list >/tmp/out 2>/tmp/err
  echo "@@list_rc $?"
  tell_file list /tmp/out
  grep -o '"/dev/[^"]*"' /tmp/strace | sort -u | sed 's/^/@@opened /'
  test_vqr --device "$vqr_device" --run 123450 --json >/tmp/out 2>/tmp/err
  echo "@@rc $?"
  tell_file json /tmp/out
  tell_file err /tmp/err
}

# A boot transfer on the USB adapter of vqr_device, which the host unplugs
# part way, then three commands. Once the transfer's line is out the program
# is stopped before its next command can use the port, until the host has
# plugged an adapter in again (the same one or another) and its node is back.
case_boot_unplug() {
  device_up || return 1
  make_boot_image
  mkfifo /tmp/lines
  test_vqr --device "$vqr_device" --run 0555 --keep-going --json --trace /tmp/trace \
    >/tmp/lines 2>/tmp/err &
  program=$!
  exec 3</tmp/lines
  read -r boot_line <&3
  kill -STOP "$program"
  echo "@@json $boot_line"
  until_true 300 absent "$vqr_device" || echo "@@timeout $vqr_device still there"
  echo "@@unplugged $vqr_device"
  until_true 600 test -e "$vqr_device" || echo "@@timeout no $vqr_device again"
  kill -CONT "$program"
  wait "$program"
  echo "@@rc $?"
  cat <&3 | sed 's/^/@@json /'
  tell_file err /tmp/err
  grep 'boot\|> FF' /tmp/trace | sed 's/^/@@trace /'
}

# The screens on the USB adapter of vqr_device, which the host unplugs and
# plugs back while the main screen waits for a key.
case_screen_unplug() {
  device_up || return 1
  stty rows 25 cols 80
  LANG=ru_RU.UTF-8 TERM=xterm-256color test_vqr --device "$vqr_device" 2>/tmp/err
  rc=$?
  stty sane
  echo
  echo "@@rc $rc"
  tell_file err /tmp/err
}
