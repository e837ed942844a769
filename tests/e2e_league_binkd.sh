#!/usr/bin/env bash
# A league of a coordinator and three boards on one machine, each board with
# its own tbqhost, its own binkd on loopback and session passwords, and
# telnet callers who play. After a round (the boards send, poll the
# coordinator with binkd, the coordinator tosses, sends and calls the
# boards, the boards toss) every board's TBQLEAGUE.BBS is the same and
# ranks the callers of all three boards. Then: a board whose binkd is down
# for a round catches up when it is back; a replayed packet, a tampered one
# and packets signed by keys the coordinator does not know change nothing
# and land in inbound/bad/; a board that lost its state is heard again; and send and toss killed at random moments, 50
# times, lose and double no result.
# Arguments: the door binary, the build directory, the source directory.
set -euo pipefail
door=$1
build=$2
source=$3
league=$build/tools/league/tbqleague
hostbin=$build/tools/host/tbqhost
command -v binkd >/dev/null || { echo "binkd is not installed (scripts/install-deps installs it)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "$*" >&2
  for log in "$work"/*/binkd.log "$work"/*/bbs/tbqleague.log; do
    [ -f "$log" ] && { echo "== $log" >&2; tail -n 20 "$log" >&2; }
  done
  exit 1
}
source "$source/tests/support/e2e_telnet.sh"

# The nodes: the coordinator and three boards.
nodes=(hub alpha beta gamma)
boards=(alpha beta gamma)
declare -A address=([hub]=21:1/1 [alpha]=21:1/101 [beta]=21:1/102 [gamma]=21:1/103)
declare -A title=([hub]="League Hub" [alpha]="Alpha BBS" [beta]="Beta BBS" [gamma]="Gamma BBS")
declare -A password=([alpha]=pw-$RANDOM-a [beta]=pw-$RANDOM-b [gamma]=pw-$RANDOM-g)
declare -A port binkd_pid host_port
today=$(date -u +%Y-%m-%d)

# Questions whose first answer is always right, so a caller's score is known.
mkdir -p "$work/src"
for i in $(seq 40); do
  printf 'Which answer is right in question %d?\n* The first\n  The second\n  The third\n  The fourth\n\n' "$i"
done >"$work/src/first.txt"

for n in "${nodes[@]}"; do
  mkdir -p "$work/$n"/{outb,inb,inb-insecure,bbs}
  "$build/tools/questions/tbqquestions" build "$work/src/first.txt" -o "$work/$n/bbs/TBQUOMBL.DAT" >/dev/null
  cat >"$work/$n/league.conf" <<EOF
league = TQL
board = ${title[$n]}
address = ${address[$n]}
coordinator = ${address[hub]}
outbound = outb
inbound = inb
key = league.key
directory = bbs
EOF
  "$league" --config "$work/$n/league.conf" keygen >"$work/$n/public.key" 2>/dev/null || fail "keygen on $n"
done
# The keys exchanged: each board's to the coordinator, the coordinator's to the boards.
for b in "${boards[@]}"; do
  echo "member = ${address[$b]} $(cat "$work/$b/public.key")" >>"$work/hub/league.conf"
  echo "coordinator-key = $(cat "$work/hub/public.key")" >>"$work/$b/league.conf"
done

# A node's binkd configuration: with a port it is the server's (the peers'
# addresses are not needed to answer them), without one it is for polling
# (each peer where its binkd listens now).
binkd_config() {
  local n=$1 listen=${2:-}
  cat <<EOF
domain fidonet $work/$n/outb 21
address ${address[$n]}@fidonet
sysname "${title[$n]}"
sysop "Sysop of ${title[$n]}"
location "Loopback"
nodeinfo 115200,TCP,BINKP
inbound $work/$n/inb
inbound-nonsecure $work/$n/inb-insecure
temp-inbound $work/$n/inb-insecure
log $work/$n/binkd.log
loglevel 4
conlog 0
EOF
  [ -n "$listen" ] && printf 'iport %s\npid-file %s\n' "$listen" "$work/$n/binkd.pid"
  local peer
  if [ "$n" = hub ]; then
    for peer in "${boards[@]}"; do
      if [ -n "$listen" ]; then
        echo "node ${address[$peer]} - ${password[$peer]}"
      else
        echo "node ${address[$peer]} 127.0.0.1:${port[$peer]} ${password[$peer]}"
      fi
    done
  else
    echo "node ${address[hub]} 127.0.0.1:${port[hub]:-1} ${password[$n]}"
  fi
}

# binkd cannot listen on port 0 and say which port it got, so each server
# takes a random port from a range and its own bind() decides: a port that
# something holds makes binkd log the failed bind and end, and the next
# try takes another. Nothing guesses from outside whether a port is free,
# so no other program can take the port between a look and its use.
start_binkd() {
  local n=$1 try candidate pid
  for try in $(seq 30); do
    candidate=$((20000 + RANDOM % 40000))
    binkd_config "$n" "$candidate" >"$work/$n/binkd-server.cfg"
    : >"$work/$n/binkd.log"
    binkd -s -q "$work/$n/binkd-server.cfg" >>"$work/$n/binkd.out" 2>&1 &
    pid=$!
    for _ in $(seq 100); do
      if grep -q "listen on \*:$candidate\$" "$work/$n/binkd.log"; then
        port[$n]=$candidate
        binkd_pid[$n]=$pid
        pids+=("$pid")
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  fail "binkd of $n found no port to listen on"
}

stop_binkd() {
  kill "${binkd_pid[$1]}"
  wait "${binkd_pid[$1]}" 2>/dev/null || true
}

# Each board's tbqhost, on a port the system picks.
for b in "${boards[@]}"; do
  "$hostbin" --listen 127.0.0.1:0 --nodes 2 --dir "$work/$b/bbs" --door "$door" --league "$work/$b/league.conf" \
    -- /D15 >"$work/$b/host.out" 2>&1 &
  pids+=($!)
done
for b in "${boards[@]}"; do
  for _ in $(seq 100); do
    host_port[$b]=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/$b/host.out")
    [ -n "${host_port[$b]}" ] && break
    sleep 0.05
  done
  [ -n "${host_port[$b]}" ] || fail "tbqhost of $b does not listen: $(cat "$work/$b/host.out")"
done
for n in "${nodes[@]}"; do start_binkd "$n"; done

# A caller of the board who answers twenty questions, the first `right` of
# them right, and leaves the door (through the top ten and the review).
play() {
  local b=$1 name=$2 right=$3 answers=${4:-20}
  telnet_caller "${host_port[$b]}" "$b-${name// /}" "
    logon {$name}
    send p
    see {Do you want ANSI/GRAPHICS?}
    send n
    for {set i 0} {\$i < $answers} {incr i} {
      if {\$i < $right} { answer 1 {You are right!} } else { answer 2 {Sorry, you are wrong!} }
    }
    see \"TALLOWBY\\]? \"
    send q
    expect {
      {Press your ENTER key} { send \"\\r\"; exp_continue }
      {You are back at the host's menu.} {}
      timeout { puts stderr {the door never ended}; exit 1 }
    }
    see {Your choice: }
    send g
    see {Call again!}
  "
}

tql() { "$league" --config "$work/$1/league.conf" "$2" >>"$work/$1/tbqleague.out" 2>&1; }
poll() { binkd -p -q ${2:+-P "$2"} <(binkd_config "$1") >>"$work/$1/binkd.out" 2>&1 || fail "binkd of $1 failed to poll"; }

# One round of the league, the boards given being up: each sends and
# polls the coordinator, which tosses, sends and calls the boards, which
# toss. A board that is down still runs tbqleague (its timer does).
round() {
  local b
  for b in "${boards[@]}"; do tql "$b" send || fail "send on $b"; done
  for b in "$@"; do poll "$b" "${address[hub]}"; done
  tql hub toss || fail "toss on the coordinator"
  tql hub send || fail "send on the coordinator"
  poll hub
  for b in "${boards[@]}"; do tql "$b" toss || fail "toss on $b"; done
}

bulletin() { tr -d '\r' <"$work/$1/bbs/TBQLEAGUE.BBS"; }
same_everywhere() {
  for n in hub alpha beta gamma; do
    [ -f "$work/$n/bbs/TBQLEAGUE.BBS" ] || fail "$n has no league bulletin"
    [ "$(bulletin "$n")" = "$(bulletin hub)" ] || fail "$n's league bulletin is not the coordinator's:
$(bulletin "$n")
---
$(bulletin hub)"
  done
}

# The callers play on their boards, the boards side by side.
play alpha "Ada Alpha" 20 & a=$!
play beta "Bea Beta" 19 & b=$!
play gamma "Cat Gamma" 18 & c=$!
wait $a && wait $b && wait $c || fail "a caller failed"
play alpha "Abe Alpha" 15 & a=$!
play beta "Bob Beta" 12 & b=$!
play gamma "Cid Gamma" 10 & c=$!
wait $a && wait $b && wait $c || fail "a caller failed"
for b in "${boards[@]}"; do
  [ "$(wc -l <"$work/$b/bbs/tbqleague.results")" -eq 2 ] || fail "$b did not record its two visits"
done

tql alpha send
cp "$work/alpha/outb"/tbq_*.tbq "$work/replayed.tbq"  # for later
round alpha beta gamma
same_everywhere
expected="100% .....................ADA ALPHA..Alpha BBS
 95% ......................BEA BETA..Beta BBS
 90% .....................CAT GAMMA..Gamma BBS
 75% .....................ABE ALPHA..Alpha BBS
 60% ......................BOB BETA..Beta BBS
 50% .....................CID GAMMA..Gamma BBS"
[ "$(bulletin alpha | sed -n '3,8p')" = "$expected" ] || fail "the league top ten is not the callers': $(bulletin alpha)"
grep -q '^Alpha BBS  *2  *40  *87%$' <(bulletin gamma) || fail "no board line for Alpha BBS: $(bulletin gamma)"
# The board's menu shows the league table.
telnet_caller "${host_port[beta]}" league-reader '
  logon "Lee Reader"
  send "l"
  see "QUOMBLEDASH TRIVIA LEAGUE TQL"
  see "ADA ALPHA..Alpha BBS"
  see "Your choice: "
  send "g"
  see "Call again!"
'

# Gamma's binkd is down for a round: its new caller's results wait in its
# outbound, and the tables wait in the coordinator's.
stop_binkd gamma
play gamma "Dee Gamma" 3 3
play alpha "Eve Alpha" 2 3
round alpha beta
grep -q '^Alpha BBS  *3  *43 ' <(bulletin beta) || fail "beta does not have alpha's new caller: $(bulletin beta)"
grep -q '^Alpha BBS  *2  *40 ' <(bulletin gamma) || fail "gamma heard the league while its binkd was down"
grep -q '^Gamma BBS  *2  *40 ' <(bulletin hub) || fail "the coordinator heard gamma while its binkd was down"
start_binkd gamma
round alpha beta gamma
same_everywhere
grep -q '^Gamma BBS  *3  *43 ' <(bulletin alpha) || fail "gamma's caller of the missed round is not in: $(bulletin alpha)"
grep -q '^Alpha BBS  *3  *43 ' <(bulletin gamma) || fail "gamma did not catch up: $(bulletin gamma)"

# Bad packets: an old packet of alpha's again, one of beta's with a score
# changed, one signed with a key the coordinator does not know for alpha's
# address, and one from a board that is no member.
totals() { grep -v '^tossed' "$work/hub/bbs/tbqleague.state"; }
before=$(totals)
old=0
[ -d "$work/hub/inb/bad" ] && old=$(ls "$work/hub/inb/bad" | wc -l)
printf '%s\t20\t19\tBeta Caller\n' "$today" >>"$work/beta/bbs/tbqleague.results"
tql beta send
packet=$(ls "$work/beta/outb"/tbq_*.tbq)
sed 's/	20	19	Beta Caller$/	20	20	Beta Caller/' "$packet" >"$work/hub/inb/tbq_tql_tampered.tbq"
rm "$packet" "$work/beta/outb"/*.flo
mkdir -p "$work/forger/bbs" "$work/stranger/bbs"
for who in forger:21:1/101 stranger:21:1/199; do
  n=${who%%:*}
  sed -e "s|^address = .*|address = ${who#*:}|" -e "s|^outbound = .*|outbound = $work/$n/outb|" \
    -e "s|^key = .*|key = $work/$n/league.key|" -e "s|^directory = .*|directory = $work/$n/bbs|" \
    "$work/alpha/league.conf" >"$work/$n/league.conf"
  "$league" --config "$work/$n/league.conf" keygen >/dev/null 2>&1
  printf '%s\t20\t20\tMallory\n' "$today" >"$work/$n/bbs/tbqleague.results"
  tql "$n" send || fail "send of the $n"
  cp "$work/$n/outb"/tbq_*.tbq "$work/hub/inb/tbq_tql_$n.tbq"
done
cp "$work/replayed.tbq" "$work/hub/inb/tbq_tql_replayed.tbq"
tql hub toss || fail "toss of the bad packets"
[ "$(totals)" = "$before" ] || fail "bad packets changed the coordinator's totals: $(diff <(echo "$before") <(totals))"
for why in "tbq_tql_tampered.tbq: moved to bad/: the signature is not 21:1/102's" \
           "tbq_tql_forger.tbq: moved to bad/: the signature is not 21:1/101's" \
           "tbq_tql_stranger.tbq: moved to bad/: from 21:1/199, which is no member" \
           "tbq_tql_replayed.tbq: moved to bad/: replayed or late: sequence "; do
  grep -qF "$why" "$work/hub/bbs/tbqleague.log" || fail "no log line: $why"
done
[ "$(ls "$work/hub/inb/bad" | wc -l)" -eq $((old + 4)) ] || fail "the bad packets are not in inbound/bad/: $(ls "$work/hub/inb/bad")"
[ -z "$(ls "$work/hub/inb" | grep -v '^bad$')" ] || fail "packets left in the inbound: $(ls "$work/hub/inb")"

# A board that lost its state (a new disk, the results file kept): its next
# packet is still taken, and only its new result counts. Without its state
# a board numbers its packets from its clock, so the new disk comes once the
# clock has passed the last number the coordinator took from it (the test
# sends many packets a second before).
last=$(awk -F'\t' '$1 == "member" && $2 == "21:1/102" {print $4}' "$work/hub/bbs/tbqleague.state")
[ -n "$last" ] || fail "the coordinator keeps no packet number for beta"
while [ "$(date +%s)" -le "$last" ]; do sleep 0.2; done
rm "$work/beta/bbs/tbqleague.state"
printf '%s\t20\t17\tNew Disk\n' "$today" >>"$work/beta/bbs/tbqleague.results"
tql beta send || fail "send on beta without its state"
poll beta "${address[hub]}"
tql hub toss || fail "toss of beta's packet after its state was lost"
grep -qP '^caller\t20\t17\t21:1/102\tNew Disk$' "$work/hub/bbs/tbqleague.state" ||
  fail "the coordinator did not take the result of a board that lost its state"
[ "$(ls "$work/hub/inb/bad" | wc -l)" -eq $((old + 4)) ] || fail "a board that lost its state was refused"

# send and toss killed at random moments: a board's new results, its send
# killed, then run whole; binkd carries the packet; the coordinator's toss
# killed. At the end every result is in the coordinator's totals once. The
# moments are drawn from twice the time a whole run takes here, so that
# most kills land inside a run on a machine of any speed.
start=$(date +%s%N)
tql hub toss
window_us=$((($(date +%s%N) - start) / 500))
killed_run() {
  "$@" >/dev/null 2>&1 &
  local pid=$! delay=$(((RANDOM * 32768 + RANDOM) % window_us))
  sleep "$(printf '%d.%06d' $((delay / 1000000)) $((delay % 1000000)))"
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cut=0
for i in $(seq 50); do
  b=${boards[$((i % 3))]}
  for j in $(seq 100); do printf '%s\t25\t%d\tKilled %d\n' "$today" $((RANDOM % 26)) $((j % 7)); done \
    >>"$work/$b/bbs/tbqleague.results"
  killed_run "$league" --config "$work/$b/league.conf" send
  tql "$b" send || fail "send on $b after a killed one"
  poll "$b" "${address[hub]}"
  killed_run "$league" --config "$work/hub/league.conf" toss
  compgen -G "$work/hub/inb/tbq_*" >/dev/null && cut=$((cut + 1))
done
echo "$cut of 50 tosses were cut short before they removed their packet"
tql hub toss || fail "toss after the killed ones"
tql hub send
poll hub
for b in "${boards[@]}"; do
  tql "$b" toss
  a=${address[$b]}
  want=$(awk -F'\t' -v a="$a" '{ n[$4] += $2; r[$4] += $3 } END { for (c in n) print "caller\t" n[c] "\t" r[c] "\t" a "\t" c }' \
    "$work/$b/bbs/tbqleague.results" | sort)
  have=$(grep -P "^caller\t[0-9]+\t[0-9]+\t\Q$a\E\t" "$work/hub/bbs/tbqleague.state" | sort)
  [ "$have" = "$want" ] || fail "$b's results at the coordinator are not its own: $(diff <(echo "$want") <(echo "$have"))"
  lines=$(wc -l <"$work/$b/bbs/tbqleague.results")
  grep -qP "^member\t\Q$a\E\t$lines\t" "$work/hub/bbs/tbqleague.state" || fail "the coordinator did not take $b's $lines results"
  grep -q "not yet acknowledged 0$" <<<"$("$league" --config "$work/$b/league.conf" status)" || fail "$b's results are not acknowledged"
done
same_everywhere
echo "a league of three boards and a coordinator over binkd: ok"
