#!/usr/bin/env bash
# The stand-in BBS with the real door, called with the system's telnet
# client under expect: a caller logs on, plays twenty answers into the top
# ten, reads the bulletin the door wrote and says goodbye; a caller beyond
# the one node is told the board is busy; callers who drop the line at the
# menu, in the door's quiz, at the door's review and while the host shows
# the bulletin free the node; the door hangs up an idle caller; and a BBS
# hands a caller's socket to the launcher with a DOOR32.SYS.
# Arguments: the door binary, the build directory, the source directory.
set -euo pipefail
door=$1
build=$2
source=$3
hostbin=$build/tools/host/tbqhost
launcher=$build/tools/host/tbqlaunch

work=$(mktemp -d)
hostpid=
cleanup() {
  if [ -n "$hostpid" ]; then kill "$hostpid" 2>/dev/null || true; wait "$hostpid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "$*" >&2; [ -f "$work/bbs/tbqhost.log" ] && cat "$work/bbs/tbqhost.log" >&2; exit 1; }

# Questions whose first answer is always right, so a caller's score is known.
mkdir -p "$work/bbs" "$work/src"
for i in $(seq 40); do
  printf 'Which answer is right in question %d?\n* The first\n  The second\n  The third\n  The fourth\n\n' "$i"
done > "$work/src/first.txt"
"$build/tools/questions/tbqquestions" build "$work/src/first.txt" -o "$work/bbs/TBQUOMBL.DAT" >/dev/null
echo 'Tess Telnet,60,50' > "$work/bbs/users.txt"

source "$source/tests/support/e2e_telnet.sh"
"$hostbin" --listen 127.0.0.1:0 --nodes 1 --dir "$work/bbs" --door "$door" -- /D1 \
  >"$work/host.out" 2>&1 &
hostpid=$!
port=$(listening_port "$work/host.out")

# One telnet caller of the host's port; the screen is kept in $work/<name>.log.
caller() { telnet_caller "$port" "$@"; }
# Waits until the host's log has this many lines about ended calls. A door
# whose caller dropped at one of its review prompts notices only when the
# prompt's 45 seconds are up.
calls_ended() {
  for _ in $(seq 600); do
    [ "$(grep -c '^call ' "$work/bbs/tbqhost.log" 2>/dev/null || true)" -ge "$1" ] && return 0
    sleep 0.1
  done
  fail "the host never logged call $1's end"
}

# A whole call: twenty right answers, the top ten, the bulletin, goodbye.
caller tess '
  logon "Tess Telnet"
  send "p"
  see "Do you want ANSI/GRAPHICS?"
  send "n"
  for {set i 0} {$i < 20} {incr i} {
    answer 1 "You are right!"
  }
  answer q "CONGRATULATIONS... You have entered the TOP TEN WINNERS!"
  see "Press your ENTER key to continue"
  send "\r"
  see "Thank you for playing Quombledash Trivia!"
  see "You are back at the host'"'"'s menu."
  see "Your choice: "
  send "t"
  see "100% ...................TESS TELNET.."
  see "Your choice: "
  send "g"
  see "Goodbye, Tess Telnet. Call again!"
  see "Connection closed by foreign host."
'
calls_ended 1
grep -q '^visit node=1 caller="Tess Telnet" .* exit=0 answers=20 ended=quit$' "$work/bbs/tbqhost.log" || fail "no visit logged with its answers"
grep -q '^call node=1 caller="Tess Telnet" .* ended=goodbye$' "$work/bbs/tbqhost.log" || fail "no goodbye logged"
grep -q '^100% \.\{19\}TESS TELNET\.\.' "$work/bbs/TBQUOMBL.BBS" || fail "no entry in the bulletin"
grep -q 'TESS TELNET' "$work/bbs/TBQUOMBL.CLR" || fail "no entry in the colour bulletin"
sed -n 11p "$work/bbs/node1/TBDOORS.DAT" | grep -q '^60' || fail "the user file's level is not in the drop file"
[ "$(wc -l < "$work/bbs/tbqhost.log")" -eq 2 ] || fail "the log holds more than a line per visit and per call"

# The one node taken: the next caller is turned away.
( caller holder "
    logon Holder
    exec touch $work/holder.ready
    while {![file exists $work/busy.done]} { after 100 }
    send g
    see {Connection closed by foreign host.}
  " ) &
holderpid=$!
for _ in $(seq 100); do
  [ -f "$work/holder.ready" ] && break
  sleep 0.1
done
caller busy '
  see "The one node of this board is busy. Please call again later."
  see "Connection closed by foreign host."
'
touch "$work/busy.done"
wait $holderpid || fail "the caller holding the node failed"
calls_ended 2

# Callers who drop the line at each stage; the next caller must get node 1.
ended=2
for stage in menu quiz review bulletin; do
  case $stage in
    menu) script='logon "Drops At Menu"' ;;
    quiz) script='logon "Drops In Quiz"; send "p"; see "Do you want ANSI/GRAPHICS?"; send "n"; see "Enter Answer:"' ;;
    review) script='logon "Drops At Review"; send "p"; see "Do you want ANSI/GRAPHICS?"' ;;
    bulletin) script='logon "Drops At Bulletin"; send "t"' ;;
  esac
  caller "drop-$stage" "$script
    close
    wait"
  ended=$((ended + 1))
  calls_ended $ended
done
grep '^call ' "$work/bbs/tbqhost.log" | tail -4 | grep -c 'ended=\(caller hung up\|caller dropped the line in the door\)$' | grep -qx 4 ||
  fail "a dropped line was not logged as such"

# An idle caller in the door: after thirteen time-outs the door hangs up,
# and the host ends the call without a word on the dead line.
caller idle '
  logon "Idle Ida"
  send "p"
  see "Do you want ANSI/GRAPHICS?"
  send "n"
  see "Enter Answer:"
  see "Connection closed by foreign host."
'
ended=$((ended + 1))
calls_ended $ended
grep -q '^call node=1 caller="Idle Ida" .* ended=thirteen time-outs in the door$' "$work/bbs/tbqhost.log" ||
  fail "the door's hang-up was not logged"
if grep -qF "back at the host" "$work/idle.log"; then fail "the host talked on a line the door hung up"; fi

# The node is free after all of that.
caller last '
  logon "Last Caller"
  send "g"
  see "Connection closed by foreign host."
'
kill "$hostpid"
wait "$hostpid" || fail "the host did not stop cleanly: $(cat "$work/host.out")"
hostpid=

# A BBS of today: it accepts the caller, writes DOOR32.SYS with the socket's
# handle and runs the launcher with the socket inherited.
mkdir "$work/doordir" "$work/bbsnode"
cp "$work/bbs/TBQUOMBL.DAT" "$work/doordir/"
python3 - "$launcher" "$door" "$work" >"$work/bbs.out" 2>&1 <<'PYTHON' &
import os, socket, subprocess, sys
launcher, door, work = sys.argv[1], sys.argv[2], sys.argv[3]
listener = socket.socket()
listener.bind(('127.0.0.1', 0))
listener.listen(1)
print('listening on 127.0.0.1:%d' % listener.getsockname()[1], flush=True)
caller, _ = listener.accept()
fd = caller.fileno()
with open(os.path.join(work, 'bbsnode', 'door32.sys'), 'w') as f:
    f.write('2\n%d\n115200\nSome BBS\n7\nDora Door\nDora\n55\n35\nANSI\n1\n' % fd)
code = subprocess.call([launcher, '--dir', os.path.join(work, 'doordir'), '--door', door,
                        os.path.join(work, 'bbsnode', 'DOOR32.SYS')],
                       pass_fds=(fd,), env=dict(os.environ, TBQ_HEADLESS='1'))
print('door exit code', code)
PYTHON
bbspid=$!
port=$(listening_port "$work/bbs.out")
caller dora '
  see "Do you want ANSI/GRAPHICS?"
  send "n"
  answer q "Thank you for playing Quombledash Trivia!"
  see "Connection closed by foreign host."
'
wait $bbspid || fail "the BBS failed: $(cat "$work/bbs.out")"
grep -qx 'door exit code 0' "$work/bbs.out" || fail "the launched door did not end with 0: $(cat "$work/bbs.out")"
printf '%s\r\n' 0 Dora "" "" 38400 1 0 0 "" TRUE 55 0 0 35 0 0 "" "" TRUE 38400 | cmp -s - "$work/doordir/TBDOORS.DAT" ||
  fail "the launcher's drop file: $(cat -A "$work/doordir/TBDOORS.DAT")"
echo "host and launcher over telnet: ok"
