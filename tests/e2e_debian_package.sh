#!/usr/bin/env bash
# The Debian package: built by cpack, then installed, used, upgraded over
# itself, removed and purged in a throwaway root (a copy-on-write overlay of
# this machine's own root, in mount and PID namespaces of its own, so that
# nothing reaches the real system). There: the maintainer script's user and
# board directory, the units pass systemd-analyze verify, a telnet caller
# plays through the installed tbqhost started as its unit starts it, the
# installed tbqlaunch sets the door up for each BBS package, an
# edited user file and time limits survive the upgrade, removal keeps the
# board and purging deletes it. Needs root (for the namespaces); skipped
# (77) without.
# Before that, lintian finds no error in it and every program has Debian's
# hardening.
# Arguments: the door binary, the build directory, the source directory.
set -euo pipefail
build=$2
source=$3
fail() { echo "$*" >&2; exit 1; }

if [ "$(id -u)" -ne 0 ] || ! unshare --mount true 2>/dev/null; then
  echo "needs root and mount namespaces: skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work/package") >"$work/cpack.out" 2>&1 || fail "cpack: $(cat "$work/cpack.out")"
deb=$(echo "$work"/package/tbquombl_*.deb)
[ -f "$deb" ] || fail "no package: $(cat "$work/cpack.out")"
dpkg-deb -f "$deb" Depends | grep -q 'libtelnet2' || fail "shlibdeps found no libraries: $(dpkg-deb -f "$deb" Depends)"

# Debian's checks of a package: no error from lintian, and every program
# built as dpkg-buildflags would (position-independent, relocations
# read-only and bound at start, a stack protector, fortified libc calls).
if command -v lintian >/dev/null; then
  lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.out" 2>&1 ||
    fail "lintian: $(grep -v 'root privileges' "$work/lintian.out")"
else
  fail "lintian is missing: scripts/install-deps installs it"
fi
dpkg-deb -x "$deb" "$work/unpacked"
# Fortified calls need the optimiser, which a debugging build goes without.
fortified=yes
grep -q '^CMAKE_BUILD_TYPE:STRING=Debug$' "$build/CMakeCache.txt" && fortified=
for program in "$work"/unpacked/usr/bin/*; do
  name=${program##*/} dynamic=$(readelf -dW "$program") headers=$(readelf -lW "$program") symbols=$(nm -D "$program")
  grep -q 'FLAGS_1.*PIE' <<<"$dynamic" || fail "$name is not position-independent"
  grep -q GNU_RELRO <<<"$headers" || fail "$name has no read-only relocations"
  grep -q BIND_NOW <<<"$dynamic" || fail "$name binds its symbols lazily"
  grep -q ' __stack_chk_fail' <<<"$symbols" || fail "$name has no stack protector"
  [ -z "$fortified" ] || grep -q '_chk@' <<<"$symbols" || fail "$name calls no fortified libc function"
done

# Everything below runs in the throwaway root: this script again, with
# the package and the source tree where they are on the real root.
mkdir -p "$work/layers"
unshare --mount --pid --fork --mount-proc bash -euo pipefail -c '
  layers=$1
  source "$2/tests/support/throwaway_root.sh"
  mount_throwaway_root "$layers"
  mount -t proc proc "$layers/root/proc"
  mount --rbind /dev "$layers/root/dev"
  mount -t tmpfs tmpfs "$layers/root/run"
  shift 2
  exec chroot "$layers/root" "$@"
' sh "$work/layers" "$source" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb \
  bash "$source/tests/support/e2e_package_inside.sh" "$deb" "$source" "$work" ||
  fail "in the throwaway root: failed"
echo "Debian package installed, played, upgraded, removed and purged: ok"
