#!/usr/bin/env bash
# The packaged service under a real systemd: the package is installed in a
# throwaway root (see tests/support/throwaway_root.sh), which systemd-nspawn
# boots as a container with a network of its own (loopback only), the
# service on its configured 127.0.0.1:2323. There tbqhost.service
# starts with all its sandboxing as the board's user, a telnet caller plays
# a short game through it, the visit and the call reach the journal, and
# `systemctl reload` re-reads the settings while the service stays up.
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
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work/package") >"$work/cpack.out" 2>&1 || fail "cpack: $(cat "$work/cpack.out")"
mkdir "$work/layers"

unshare --mount --fork bash -euo pipefail -s "$work" "$source" <<'INSIDE'
work=$1 source=$2
fail() {
  echo "$*" >&2
  if [ -n "${nspawn:-}" ]; then
    inside journalctl -u tbqhost -o cat --no-pager 2>&1 | tail -20 >&2
    echo "the door's output:" >&2
    inside cat /var/lib/tbquombl/node1/door.out >&2 2>/dev/null || true
  fi
  exit 1
}
source "$source/tests/support/throwaway_root.sh"
mount_throwaway_root "$work/layers"
root=$work/layers/root
install_package_in_root "$root" "$work"/package/tbquombl_*.deb "$source" tbqhost
tr -d - </proc/sys/kernel/random/uuid >"$root/etc/machine-id"
timeout 120 systemd-nspawn --quiet --register=no --link-journal=no --keep-unit --private-network -D "$root" --boot \
  </dev/null >"$work/boot.out" 2>&1 &
nspawn=$!
# Runs a command in the container.
inside() {
  local init
  init=$(pgrep -P "$(pgrep -P "$nspawn" -x systemd-nspawn || echo "$nspawn")" -x systemd | head -1)
  [ -n "$init" ] || init=$(pgrep -P "$nspawn" -x systemd | head -1)
  nsenter -t "$init" -a "$@"
}
stop() { inside systemctl poweroff >/dev/null 2>&1 || true; wait "$nspawn" || true; }
trap stop EXIT
listening() { [ -n "$(inside ss -Hltn "sport = :2323" 2>/dev/null)" ]; }
for _ in $(seq 300); do
  listening && break
  sleep 0.2
done
listening || fail "tbqhost.service never listened"
[ "$(inside systemctl show tbqhost -p User --value)" = tbquombl ] || fail "the service does not run as tbquombl"
# The caller is in the container too: its network is the container's.
inside bash -euo pipefail -c '
  source=$1 work=$(mktemp -d -p /root)  # the container has a /tmp of its own
  fail() { echo "$*" >&2; exit 1; }
  source "$source/tests/support/e2e_telnet.sh"
  telnet_caller 2323 service "
    logon {Sys Temd}
    play_some
    send g
    see {Connection closed by foreign host.}
  "' sh /root || fail "the caller failed"
for _ in $(seq 50); do
  grep -q '^call node=1 caller="Sys Temd"' <<<"$(inside journalctl -u tbqhost -o cat --no-pager)" && break
  sleep 0.2
done
inside journalctl -u tbqhost -o cat --no-pager >"$work/journal.out"
grep -q '^visit node=1 caller="Sys Temd" .* exit=0 answers=3 ended=quit$' "$work/journal.out" || fail "no visit in the journal: $(cat "$work/journal.out")"
[ "$(inside stat -c %U /var/lib/tbquombl/node1/TBDOORS.DAT)" = tbquombl ] || fail "the door did not run as tbquombl"
inside systemctl reload tbqhost || fail "systemctl reload failed"
for _ in $(seq 50); do
  grep -q 'settings read again' <<<"$(inside journalctl -u tbqhost -o cat --no-pager)" && break
  sleep 0.2
done
grep -q 'settings read again' <<<"$(inside journalctl -u tbqhost -o cat --no-pager)" || fail "the reload was not taken up"
[ "$(inside systemctl is-active tbqhost)" = active ] || fail "the service is not active after the reload"
INSIDE
echo "tbqhost.service under systemd: a game, the journal and a reload: ok"
