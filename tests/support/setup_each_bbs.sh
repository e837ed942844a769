# Sourced by the install and package tests: a new sysop's `tbqlaunch --setup`
# for each BBS package, from an installed tbqlaunch.
# setup_each_bbs TBQLAUNCH DIR: sets each package up in DIR/BBS; fails
# unless it ends with 0, the question file is there for node 1, and every
# absolute path of this installation in what it printed and in the wrapper
# it wrote exists (but the door's own log, which the door writes; paths with
# the BBS's placeholders in them are taken up to the placeholder).
setup_each_bbs() {
  local launch=$1 dir=$2 bbs path
  for bbs in enigma synchronet mystic wwiv; do
    "$launch" --setup "$bbs" "$dir/$bbs" --board "Demon's Den" >"$dir/$bbs.out" 2>&1 ||
      fail "--setup $bbs: $(cat "$dir/$bbs.out")"
    [ -s "$dir/$bbs/node1/TBQUOMBL.DAT" ] || fail "--setup $bbs: no question file for node 1"
    grep -qF "$launch" "$dir/$bbs.out" "$dir/$bbs"/tbqdoor.sh 2>/dev/null || fail "--setup $bbs: $launch is not named"
    for path in $(cat "$dir/$bbs.out" "$dir/$bbs"/tbqdoor.sh 2>/dev/null | grep -oE "/[^ \"'\`:,;)]+" |
                  sed -E 's/(node)?[{%].*//; s/\.$//; s,/node$,,' | grep -v '/tbquombl\.log$' | sort -u); do
      case $path in "$dir"/* | /usr/* | /opt/* | /bin/* | /tmp/*) ;; *) continue ;; esac
      [ -e "$path" ] || fail "--setup $bbs printed $path, which does not exist"
    done
  done
}
