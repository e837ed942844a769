#!/usr/bin/env bash
# A remote caller on the door's COM1 through the telnet client: the door
# listens on loopback, the caller plays and quits; then an idle caller whom
# the door hangs up itself, through the modem's escape and ATH, without the
# caller ever seeing those bytes.
# Arguments: the door binary, the build directory, the source directory.
set -euo pipefail
door=$1
build=$2
source=$3

play=$(mktemp -d)
doorpid=
cleanup() {
  if [ -n "$doorpid" ]; then kill "$doorpid" 2>/dev/null || true; fi
  rm -rf "$play"
}
trap cleanup EXIT

cp "$build/data/TBQUOMBL.DAT" "$play/"
# The host's drop file: a caller at 2400 bit/s on COM1, no ANSI.
printf '%s\r\n' 0 "Remote Caller" x x 2400 1 0 0 x FALSE 10 0 0 30 0 0 x x FALSE 2400 > "$play/TBDOORS.DAT"

# Starts the door for one caller on a port the system picks, and waits
# until its log says which.
start_door() {
  rm -f "$play/door.log"
  (cd "$play" && TBQ_COM1=listen:127.0.0.1:0 TBQ_LOG="$play/door.log" exec "$door" "$@" \
     </dev/null >"$play/door.out" 2>&1) &
  doorpid=$!
  for _ in $(seq 300); do
    port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9][0-9]*\).*/\1/p' "$play/door.log" 2>/dev/null || true)
    [ -n "$port" ] && return 0
    kill -0 "$doorpid" 2>/dev/null || break
    sleep 0.1
  done
  echo "the door does not listen" >&2
  cat "$play/door.out" "$play/door.log" >&2
  exit 1
}
# The door's exit code, which must be 0.
door_ended_well() {
  local code=0
  wait "$doorpid" || code=$?
  doorpid=
  if [ "$code" -ne 0 ]; then
    echo "the door ended with $code" >&2
    cat "$play/door.out" >&2
    exit 1
  fi
}
# Runs the telnet client under expect with the given dialogue, keeping the
# caller's screen in $play/caller.log.
caller() {
  expect -f - <<EXPECT
    set timeout 60
    log_user ${E2E_VERBOSE:-0}
    log_file -a -noappend $play/caller.log
    spawn telnet 127.0.0.1 $port
    source $source/tests/e2e_expect.tcl
    $1
    see "Connection closed by foreign host."
    expect eof
EXPECT
}

# A caller who plays one question and quits.
start_door
caller '
  see "Do you want ANSI/GRAPHICS?"
  send "n"
  see "QUESTION:"
  answer q "Thank you for playing Quombledash Trivia!"
'
door_ended_well
grep -qF "Quombledash Trivia" "$play/caller.log" || { echo "no title for the caller" >&2; cat -v "$play/caller.log" >&2; exit 1; }

# A caller who stops answering: after thirteen time-outs the door hangs up.
start_door /D1
caller '
  see "Do you want ANSI/GRAPHICS?"
  send "n"
  see "Enter Answer:"
'
door_ended_well
if grep -qaF -e "ATH" -e $'\x01' "$play/caller.log"; then
  echo "the modem's escape or command reached the caller" >&2
  exit 1
fi
echo "telnet caller: ok"
