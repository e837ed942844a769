# For the end-to-end scripts that call a host with the system's telnet
# client under expect. Source it after setting $work (a scratch directory)
# and $source (the source tree); fail() must be defined.

# The port a server started on port 0 got: it says "listening on
# 127.0.0.1:PORT" in the file (its output or its log) once it listens.
listening_port() {
  local port
  for _ in $(seq 300); do
    port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9][0-9]*\).*/\1/p' "$1" 2>/dev/null | head -1 || true)
    [ -n "$port" ] && { echo "$port"; return 0; }
    sleep 0.1
  done
  fail "nothing says it listens in $1: $(cat "$1" 2>/dev/null)"
}

# Runs one telnet caller of the port under expect with the given dialogue
# (the procedures of e2e_expect.tcl, logon and play_some); the caller's
# screen is kept in $work/<name>.log.
telnet_caller() {
  local port=$1 name=$2 script=$3
  expect -f - <<EXPECT || fail "caller $name failed; the screen was: $(cat -v "$work/$name.log")"
    set timeout 60
    log_user ${E2E_VERBOSE:-0}
    log_file -noappend $work/$name.log
    spawn telnet 127.0.0.1 $port
    source $source/tests/e2e_expect.tcl
    proc logon {name} {
      see "What is your name? "
      send "\$name\r"
      see "\[y/n\] "
      send "n"
      see "Your choice: "
    }
    # Sends the key at the door's answer prompt until what it brings comes
    # (a regular expression): the door drops a key that comes before its
    # wait, which a busy machine lets happen.
    proc answer_any {key brings} {
      see "TALLOWBY\]? "
      for {set tries 0} {\$tries < 3} {incr tries} {
        send \$key
        set timeout 5
        expect {
          -re \$brings { set timeout 60; return }
          timeout {}
          eof { puts stderr "the line closed before: \$brings"; exit 1 }
        }
      }
      puts stderr "the caller never saw: \$brings"
      exit 1
    }
    # A short game on questions whose answers are not known: three answers,
    # each judged one way or the other, then Q and back at the host's menu.
    proc play_some {} {
      send "p"
      see "Do you want ANSI/GRAPHICS?"
      send "n"
      for {set i 0} {\$i < 3} {incr i} {
        answer_any 1 "You are right!|Sorry, you are wrong!"
      }
      answer_any q "You are back at the host's menu."
      see "Your choice: "
    }
    $script
EXPECT
}
