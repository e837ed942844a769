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
