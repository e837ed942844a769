# A throwaway root for the package tests: a copy-on-write overlay of this
# machine's own root (the read-only lower layer) with a tmpfs upper layer.
# Call it in a mount namespace of its own (unshare --mount), so that all of
# it goes when the namespace does; nothing reaches the real system.
# mount_throwaway_root DIR: the root is DIR/root, marked by the file
# /.tbq-throwaway-root that only it has.
mount_throwaway_root() {
  local layers=$1
  mount -t tmpfs tmpfs "$layers"
  mkdir "$layers/upper" "$layers/work" "$layers/root"
  mount -t overlay overlay -o "lowerdir=/,upperdir=$layers/upper,workdir=$layers/work" "$layers/root"
  touch "$layers/root/.tbq-throwaway-root"
}

# install_package_in_root ROOT DEB SOURCE UNIT...: the package installed in
# the root, the caller's scripts copied in (the clone may be where the
# container has a directory of its own, its /tmp), and for a sanitizer
# build the leak checker left out of each UNIT's service: it stops the
# world with ptrace at exit, which the sandbox forbids. Calls fail.
install_package_in_root() {
  local root=$1 deb=$2 source=$3
  shift 3
  cp "$deb" "$root/root/tbquombl.deb"
  mkdir -p "$root/root/tests/support"
  cp "$source/tests/support/e2e_telnet.sh" "$root/root/tests/support/"
  cp "$source/tests/e2e_expect.tcl" "$root/root/tests/"
  chroot "$root" env DEBIAN_FRONTEND=noninteractive dpkg -i /root/tbquombl.deb </dev/null >"$root/root/dpkg.out" 2>&1 ||
    fail "dpkg -i: $(cat "$root/root/dpkg.out")"
  # Not "ldd | grep -q": under pipefail, ldd killed by SIGPIPE when grep
  # stops early would pass for a build without the sanitizer.
  [[ $(ldd "$root/usr/bin/tbquombl") == *libasan* ]] || return 0
  local unit
  for unit in "$@"; do
    mkdir -p "$root/etc/systemd/system/$unit.service.d"
    printf '[Service]\nEnvironment=ASAN_OPTIONS=detect_leaks=0\n' >"$root/etc/systemd/system/$unit.service.d/asan.conf"
  done
}
