#!/usr/bin/env bash
# `cmake --install` into a DESTDIR, and the installed programs run from
# there: the man pages format without a warning and name every option and
# setting; the installed question sources rebuild the installed question
# file; the installed tbqlaunch sets the door up for each BBS package; the
# installed host, started on an empty directory, finds the
# installed questions and door and a telnet caller plays; and hosts started
# one per connection (systemd-socket-activate, as the socket unit does)
# share their nodes.
# Arguments: the door binary, the build directory, the source directory.
set -euo pipefail
build=$2
source=$3

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "$*" >&2; exit 1; }
source "$source/tests/support/e2e_telnet.sh"

root=$work/root
DESTDIR=$root cmake --install "$build" --prefix /usr >"$work/install.out" || fail "install: $(cat "$work/install.out")"
bin=$root/usr/bin
share=$root/usr/share/tbquombl
for file in bin/tbquombl bin/tbqhost bin/tbqlaunch bin/tbqquestions bin/tbqwatch share/tbquombl/TBQUOMBL.DAT \
            share/tbquombl/TBQUOMBL.LMT share/man/man6/tbquombl.6.gz share/man/man8/tbqhost.8.gz \
            share/man/man8/tbqlaunch.8.gz share/man/man1/tbqquestions.1.gz share/man/man1/tbqwatch.1.gz share/man/man1/tbqleague.1.gz bin/tbqleague lib/systemd/system/tbqhost.service \
            lib/systemd/system/tbqhost@.service lib/systemd/system/tbqhost.socket lib/systemd/system/tbqleague.service lib/systemd/system/tbqleague.timer lib/systemd/system/tbqleague.path share/tbquombl/league.conf.example; do
  [ -e "$root/usr/$file" ] || fail "not installed: /usr/$file"
done
for file in tbqhost.conf users.txt; do
  [ -e "$root/etc/tbquombl/$file" ] || fail "not installed: /etc/tbquombl/$file"
done
grep -qx 'ExecStart=/usr/bin/tbqhost --config /etc/tbquombl/tbqhost.conf' "$root/usr/lib/systemd/system/tbqhost.service" ||
  fail "the unit does not name the installed paths"

# The man pages: no warning from man or groff, a NAME line lexgrog can
# read, every option of the programs' --help and every TBQ_ setting of
# the door's sources.
man=$root/usr/share/man
for page in "$man"/man*/*.gz; do
  warnings=$(man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page: $warnings"
  lexgrog "$page" >/dev/null || fail "$page: lexgrog finds no NAME"
done
for program in tbqhost:man8/tbqhost.8 tbqlaunch:man8/tbqlaunch.8 tbqquestions:man1/tbqquestions.1 tbqwatch:man1/tbqwatch.1 tbqleague:man1/tbqleague.1; do
  name=${program%%:*}
  text=$(zcat "$man/${program#*:}.gz" | sed 's/\\-/-/g')
  for option in $("$bin/$name" --help | grep -o -- '--[a-z0-9-]*' | sort -u); do
    [ "$option" = -- ] && continue
    grep -qF -- "$option" <<<"$text" || fail "$name(8/1) does not describe $option"
  done
done
pages=$(zcat "$man"/man*/*.gz)
for setting in $(grep -rhoE '"TBQ_[A-Z0-9_]+' "$source"/platform "$source"/main "$source"/door "$source"/doorio \
                 "$source"/serial "$source"/tools --include='*.cpp' | tr -d '"' | sort -u); do
  grep -qF "$setting" <<<"$pages" || fail "no man page names $setting"
done

# The installed question sources build the installed question file.
"$bin/tbqquestions" check "$share/TBQUOMBL.DAT" >"$work/check.out" || fail "check: $(cat "$work/check.out")"
"$bin/tbqquestions" build "$share"/questions/*.txt -o "$work/rebuilt.DAT" >/dev/null
cmp -s "$work/rebuilt.DAT" "$share/TBQUOMBL.DAT" || fail "the installed sources do not give the installed file"

# A new sysop sets the door up for each BBS package from the installation.
source "$source/tests/support/setup_each_bbs.sh"
mkdir "$work/doors"
setup_each_bbs "$bin/tbqlaunch" "$work/doors"
cmp -s "$work/doors/enigma/TBQUOMBL.DAT" "$share/TBQUOMBL.DAT" || fail "--setup did not copy the installed questions"

# The installed host on an empty directory: its questions and its door are
# the installed ones.
mkdir "$work/board"
"$bin/tbqhost" --listen 127.0.0.1:0 --nodes 2 --dir "$work/board" --log - \
  >"$work/host.out" 2>"$work/host.log" &
pids+=($!)
for _ in $(seq 100); do grep -q listening "$work/host.out" && break; sleep 0.1; done
port=$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/host.out")
[ -n "$port" ] || fail "the host did not start: $(cat "$work/host.out" "$work/host.log")"
[ "$(readlink "$work/board/node1/TBQUOMBL.DAT")" = "$share/TBQUOMBL.DAT" ] || fail "node 1 does not play the installed questions"
telnet_caller "$port" installed '
  logon "Ina Stalled"
  play_some
  send "g"
  see "Connection closed by foreign host."
'
for _ in $(seq 100); do grep -q '^call ' "$work/host.log" && break; sleep 0.1; done
grep -q '^visit node=1 caller="Ina Stalled" .* exit=0 answers=3 ended=quit$' "$work/host.log" ||
  fail "no visit on standard error: $(cat "$work/host.log")"
[ ! -e "$work/board/tbqhost.log" ] || fail "a log file was written beside the log on standard error"
grep -q 'exit=0' "$work/board/node1/visit.txt" || fail "the door left no report"

# One host per connection on one node: the second caller, while the first
# holds the node, is told the board is busy by a host of its own.
"$source/tests/support/inetd.py" "$bin/tbqhost" --inetd --nodes 1 --dir "$work/board" >"$work/inetd.out" 2>&1 &
pids+=($!)
port=$(listening_port "$work/inetd.out")
( telnet_caller "$port" holder "
    logon Holder
    exec touch $work/holder.ready
    while {![file exists $work/busy.done]} { after 100 }
    play_some
    send g
    see {Connection closed by foreign host.}
  " ) &
holder=$!
for _ in $(seq 200); do [ -f "$work/holder.ready" ] && break; sleep 0.1; done
telnet_caller "$port" busy '
  see "The one node of this board is busy. Please call again later."
  see "Connection closed by foreign host."
'
touch "$work/busy.done"
wait $holder || fail "the caller holding the node failed"
grep -q '^visit node=1 caller="Holder" .* exit=0 answers=3 ended=quit$' "$work/board/tbqhost.log" ||
  fail "the per-connection host logged no visit: $(cat "$work/board/tbqhost.log" "$work/activate.out")"
echo "installed into a DESTDIR, man pages, host and door from there, --setup for each BBS: ok"
