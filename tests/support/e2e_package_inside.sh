# The Debian package's test inside its throwaway root (run by
# tests/e2e_debian_package.sh, never on a real system).
# Arguments: the package, the source tree, the outer test's directory.
set -euo pipefail
deb=$1
source=$2
fail() { echo "$*" >&2; [ -f "$work/host.log" ] && cat "$work/host.log" >&2; exit 1; }
[ -e /.tbq-throwaway-root ] || { echo "not in the throwaway root: nothing done" >&2; exit 1; }
work=$(mktemp -d)
source "$source/tests/support/e2e_telnet.sh"
export DEBIAN_FRONTEND=noninteractive
board=/var/lib/tbquombl
units=/usr/lib/systemd/system

dpkg -i "$deb" </dev/null >"$work/dpkg.out" 2>&1 || fail "dpkg -i: $(cat "$work/dpkg.out")"
getent passwd tbquombl >/dev/null || fail "no user tbquombl"
for file in TBQUOMBL.DAT TBQUOMBL.LMT; do
  [ "$(stat -c %U "$board/$file")" = tbquombl ] || fail "$board/$file is not the board's"
done
dpkg-query -W -f='${Conffiles}\n' tbquombl | grep -q '/etc/tbquombl/users.txt' || fail "users.txt is no conffile"

# The units as systemd reads them; the security exposure for docs/host.md.
cp "$units/tbqhost@.service" "$work/tbqhost@1.service"
systemd-analyze verify "$units/tbqhost.service" "$units/tbqhost.socket" >"$work/verify.out" 2>&1 ||
  fail "systemd-analyze verify: $(cat "$work/verify.out")"
(cd "$units" && systemd-analyze verify tbqhost@1.service) >"$work/verify.out" 2>&1 ||
  fail "systemd-analyze verify tbqhost@1.service: $(cat "$work/verify.out")"
for unit in tbqhost.service tbqhost@.service; do
  exposure=$(systemd-analyze security --offline=yes --no-pager "$units/$unit" | tail -1)
  echo "$unit: ${exposure#*: }"
  case $exposure in *" OK "* | *" SAFE "* | *" PERFECT "*) ;; *) fail "$unit: $exposure" ;; esac
done

# The host as its unit starts it (its own user, no capability nor new
# privileges, its state directory, the unit's command line), on a port the
# system picks instead of the configured one.
start_host() {
  command=$(sed -n 's/^ExecStart=//p' "$units/tbqhost.service")
  : >"$work/host.out"  # no port of an earlier start is read
  (cd "$board" && exec setpriv --reuid=tbquombl --regid=tbquombl --clear-groups --no-new-privs \
     --inh-caps=-all --bounding-set=-all $command --listen 127.0.0.1:0) >"$work/host.out" 2>"$work/host.log" &
  hostpid=$!
  port=$(listening_port "$work/host.out")
}
stop_host() {
  kill "$hostpid"
  wait "$hostpid" || fail "the host did not stop cleanly"
}
start_host
telnet_caller "$port" first '
  logon "Deb Ian"
  play_some
  send "t"
  see "Your choice: "
  send "g"
  see "Connection closed by foreign host."
'
stop_host
grep -q '^visit node=1 caller="Deb Ian" .* exit=0 answers=3 ended=quit$' "$work/host.log" || fail "no visit in the journal's stream"
[ "$(stat -c %U "$board/node1/TBDOORS.DAT")" = tbquombl ] || fail "the door did not run as the board's user"

# A new sysop sets the door up for each BBS package from the package.
source "$source/tests/support/setup_each_bbs.sh"
mkdir "$work/doors"
setup_each_bbs /usr/bin/tbqlaunch "$work/doors"

# An upgrade over itself keeps what the sysop edited.
echo 'Tess Telnet,60,50' >>/etc/tbquombl/users.txt
echo '60,45' >>"$board/TBQUOMBL.LMT"
dpkg -i "$deb" </dev/null >"$work/dpkg.out" 2>&1 || fail "the upgrade: $(cat "$work/dpkg.out")"
grep -qx 'Tess Telnet,60,50' /etc/tbquombl/users.txt || fail "the upgrade replaced the user file"
grep -qx '60,45' "$board/TBQUOMBL.LMT" || fail "the upgrade replaced the time limits"
start_host
telnet_caller "$port" tess '
  logon "Tess Telnet"
  play_some
  send "g"
  see "Connection closed by foreign host."
'
stop_host
sed -n 11p "$board/node1/TBDOORS.DAT" | grep -q '^60' || fail "the edited user file is not in force"

# Removal keeps the board and the settings; purging deletes both.
dpkg -r tbquombl </dev/null >"$work/dpkg.out" 2>&1 || fail "dpkg -r: $(cat "$work/dpkg.out")"
[ ! -e /usr/bin/tbqhost ] || fail "dpkg -r left the program"
for file in "$board/TBQUOMBL.DAT" "$board/TBQUOMBL.BBS" /etc/tbquombl/users.txt; do
  [ -e "$file" ] || fail "dpkg -r removed $file"
done
dpkg -P tbquombl </dev/null >"$work/dpkg.out" 2>&1 || fail "dpkg -P: $(cat "$work/dpkg.out")"
[ ! -e "$board" ] || fail "dpkg -P left $board"
[ ! -e /etc/tbquombl ] || fail "dpkg -P left /etc/tbquombl"
rm -rf "$work"
