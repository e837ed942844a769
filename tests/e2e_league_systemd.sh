#!/usr/bin/env bash
# docs/league.md followed as a sysop would, under a real systemd: the
# package and Debian's binkd in a booted container (see
# e2e_systemd_service.sh), the board set up by the page's steps (the
# groups, binkd's lines, league.conf, keygen and the exchange of keys,
# tbqhost's league setting, the first exchange by hand), then the packaged
# timer and path units running the league's service in its sandbox. The
# coordinator is a second binkd and league in the same container.
# Needs root and systemd-nspawn; skipped (77) without.
# Arguments: the door binary, the build directory, the source directory.
set -euo pipefail
build=$2
source=$3
fail() { echo "$*" >&2; exit 1; }

if [ "$(id -u)" -ne 0 ] || ! command -v systemd-nspawn >/dev/null || ! unshare --mount true 2>/dev/null; then
  echo "needs root, mount namespaces and systemd-nspawn: skipped"
  exit 77
fi
command -v binkd >/dev/null || fail "binkd is not installed (scripts/install-deps installs it)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work/package") >"$work/cpack.out" 2>&1 || fail "cpack: $(cat "$work/cpack.out")"
mkdir "$work/layers"

unshare --mount --fork bash -euo pipefail -s "$work" "$source" <<'INSIDE'
work=$1 source=$2
fail() {
  echo "$*" >&2
  [ -n "${nspawn:-}" ] && inside journalctl -u tbqleague -u binkd -o cat --no-pager 2>&1 | tail -30 >&2
  exit 1
}
source "$source/tests/support/throwaway_root.sh"
mount_throwaway_root "$work/layers"
root=$work/layers/root
install_package_in_root "$root" "$work"/package/tbquombl_*.deb "$source" tbqhost tbqleague
tr -d - </proc/sys/kernel/random/uuid >"$root/etc/machine-id"
timeout 170 systemd-nspawn --quiet --register=no --link-journal=no --keep-unit --private-network -D "$root" --boot \
  </dev/null >"$work/boot.out" 2>&1 &
nspawn=$!
inside() {
  local init
  init=$(pgrep -P "$(pgrep -P "$nspawn" -x systemd-nspawn || echo "$nspawn")" -x systemd | head -1)
  [ -n "$init" ] || init=$(pgrep -P "$nspawn" -x systemd | head -1)
  nsenter -t "$init" -a "$@"
}
stop() { inside systemctl poweroff >/dev/null 2>&1 || true; wait "$nspawn" || true; }
trap stop EXIT
for _ in $(seq 300); do
  [ -n "$(inside ss -Hltn "sport = :2323" 2>/dev/null)" ] && break
  sleep 0.2
done
[ -n "$(inside ss -Hltn "sport = :2323" 2>/dev/null)" ] || fail "tbqhost.service never listened"

# The page's steps, as the board's sysop types them (runuser for sudo -u).
inside bash -euo pipefail -c '
  source=$1
  fail() {
    echo "$*" >&2
    tail -n 15 /var/log/binkd/binkd /srv/hub/binkd.log /srv/hub/door/tbqleague.log >&2 2>/dev/null || true
    ls -lR /srv/hub /var/spool/ftn >&2
    exit 1
  }
  as() { local user=$1; shift; runuser -u "$user" -- "$@"; }
  league() { as tbquombl tbqleague --config /etc/tbquombl/league.conf "$@"; }
  hub() { tbqleague --config /srv/hub/league.conf "$@"; }

  # 1. binkd, and the groups between it and the league.
  adduser --quiet tbquombl ftn
  chmod g+ws /var/spool/ftn/inb /var/spool/ftn/outb
  mkdir -p /etc/systemd/system/tbqleague.service.d
  printf "[Service]\nSupplementaryGroups=ftn\n" >/etc/systemd/system/tbqleague.service.d/override.conf
  systemctl daemon-reload

  # 2. binkd'"'"'s lines: the node'"'"'s own in place of the example ones, and the coordinator.
  sed -i -e "s|^domain fidonet .*|domain fidonet /var/spool/ftn/outb 21|" -e "s|^address .*|address 21:1/100@fidonet|" \
    -e "s|^inbound-nonsecure .*|inbound-nonsecure /var/spool/ftn/inb-insecure|" \
    -e "/^domain pascalnet/d" -e "/^exec /d" -e "/^include /d" /etc/binkd/binkd.cfg
  echo "node 21:1/1 127.0.0.1:24555 Secret-100" >>/etc/binkd/binkd.cfg
  mkdir -m 2775 /var/spool/ftn/inb-insecure
  chown ftn:ftn /var/spool/ftn/inb-insecure
  systemctl restart binkd
  # The coordinator, a second node here: its own binkd on 24555.
  mkdir -p /srv/hub/outb /srv/hub/inb /srv/hub/inb-insecure /srv/hub/door
  printf "%s\n" "domain fidonet /srv/hub/outb 21" "address 21:1/1@fidonet" "sysname \"The Hub\"" "sysop \"Hub Sysop\"" \
    "location \"Somewhere\"" "nodeinfo 115200,TCP,BINKP" "inbound /srv/hub/inb" "inbound-nonsecure /srv/hub/inb-insecure" \
    "iport 24555" "pid-file /srv/hub/binkd.pid" "log /srv/hub/binkd.log" "node 21:1/100 127.0.0.1:24554 Secret-100" \
    >/srv/hub/binkd.cfg
  systemd-run --quiet --unit hub-binkd binkd -q /srv/hub/binkd.cfg
  printf "%s\n" "league = FSXQ" "board = The Hub" "address = 21:1/1" "coordinator = 21:1/1" "outbound = /srv/hub/outb" \
    "inbound = /srv/hub/inb" "key = /srv/hub/league.key" "directory = /srv/hub/door" >/srv/hub/league.conf

  # 3. league.conf, from the example.
  sed -e "/^coordinator-key/d" -e "/^#/d" /usr/share/tbquombl/league.conf.example >/etc/tbquombl/league.conf

  # 4. Keys, exchanged.
  board_key=$(league keygen 2>/dev/null)
  hub_key=$(hub keygen 2>/dev/null)
  echo "member = 21:1/100 $board_key" >>/srv/hub/league.conf
  echo "coordinator-key = $hub_key" >>/etc/tbquombl/league.conf
  [ "$(stat -c %a /var/lib/tbquombl/league.key)" = 600 ] || fail "the key file is not 0600"

  # 5. The door records visits.
  echo "league = /etc/tbquombl/league.conf" >>/etc/tbquombl/tbqhost.conf
  systemctl reload tbqhost
  sleep 1
  work=$(mktemp -d -p /root)
  source "$source/tests/support/e2e_telnet.sh"
  telnet_caller 2323 first "logon {Fay First}
    play_some
    send g
    see {Connection closed by foreign host.}"
  grep -q "	Fay First$" /var/lib/tbquombl/tbqleague.results || fail "the visit was not recorded"

  # 6. The first exchange, by hand.
  league send >/dev/null
  ls /var/spool/ftn/outb/00010001.flo >/dev/null || fail "nothing queued for the coordinator"
  as ftn binkd -p -q -P 21:1/1 /etc/binkd/binkd.cfg
  tossed=$(hub toss 2>&1)
  grep -q "1 packet tossed, 1 new result$" <<<"$tossed" || fail "the coordinator did not take the board'"'"'s packet: $tossed"
  hub send >/dev/null
  grep -q "21:1/100 The Rusty Modem: heard" <<<"$(hub status)" || fail "the coordinator does not list the board as heard"
  as ftn binkd -p -q -P 21:1/1 /etc/binkd/binkd.cfg
  league toss >/dev/null
  grep -q "^The Rusty Modem  *1  *3 " /var/lib/tbquombl/TBQLEAGUE.BBS || fail "no league bulletin on the board"
  grep -q "not yet acknowledged 0$" <<<"$(league status)" || fail "the result is not acknowledged"

  # 7. The units: another visit; the service sends it in its sandbox, the
  # coordinator answers, and the path unit tosses what binkd brings.
  systemctl enable --now tbqleague.timer tbqleague.path
  telnet_caller 2323 second "logon {Sam Second}
    play_some
    send g
    see {Connection closed by foreign host.}"
  systemctl start tbqleague.service || fail "tbqleague.service failed: $(journalctl -u tbqleague -o cat --no-pager | tail)"
  as ftn binkd -p -q -P 21:1/1 /etc/binkd/binkd.cfg
  tossed=$(hub toss 2>&1)
  grep -q "1 new result$" <<<"$tossed" || fail "the service did not send the second visit: $tossed"
  hub send >/dev/null
  as ftn binkd -p -q -P 21:1/1 /etc/binkd/binkd.cfg
  for _ in $(seq 100); do
    grep -q "^The Rusty Modem  *2  *6 " /var/lib/tbquombl/TBQLEAGUE.BBS && break
    sleep 0.1
  done
  grep -q "^The Rusty Modem  *2  *6 " /var/lib/tbquombl/TBQLEAGUE.BBS ||
    fail "the path unit did not toss the tables: $(journalctl -u tbqleague -o cat --no-pager | tail)"
  [ -z "$(ls /var/spool/ftn/inb)" ] || fail "left in the inbound: $(ls -l /var/spool/ftn/inb)"
' sh /root || fail "the league set-up of docs/league.md failed"
INSIDE
echo "docs/league.md followed under systemd with Debian's binkd: ok"
