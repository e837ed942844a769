#!/usr/bin/env bash
# A local game of the real door in a real terminal (tmux): the title box, a
# question, quitting with Q, the exit code, and a terminal that works
# afterwards just as before.
# Arguments: the door binary, the build directory, the source directory.
set -euo pipefail
door=$1

play=$(mktemp -d)
socket=tbq-e2e-$$
tmux_() { tmux -L "$socket" -f "$play/tmux.conf" "$@"; }
cleanup() {
  tmux_ kill-server 2>/dev/null || true
  rm -rf "$play"
}
trap cleanup EXIT

# One counted-string field: its length byte, the text, zeros to its width.
field() {
  printf "\\x$(printf %02x ${#1})%s" "$1"
  head -c $(($2 - ${#1})) /dev/zero
}
# One question record: two question lines, four answers, the right digit.
record() {
  field "$1" 60; field "$2" 60
  field "$3" 30; field "$4" 30; field "$5" 30; field "$6" 30
  printf '%s' "$7"
}
{
  record "Which planet is the largest?" "" "Mars" "Jupiter" "Venus" "Mercury" 2
  record "Which planet is the largest?" "" "Mars" "Jupiter" "Venus" "Mercury" 2
} > "$play/TBQUOMBL.DAT"
echo "set -g status off" > "$play/tmux.conf"

screen() { tmux_ capture-pane -p -t door; }
# Waits up to ten seconds for the text to be on the screen.
wait_for() {
  for _ in $(seq 100); do
    screen | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  echo "not on the screen: $1" >&2
  echo "----- the screen:" >&2
  screen >&2
  exit 1
}

tmux_ new-session -d -s door -x 80 -y 25 -c "$play" "env PS1='$ ' bash --norc --noprofile"
tmux_ send-keys -t door "stty -g > before.tty" Enter
tmux_ send-keys -t door "$door /L; echo DOOR-EXIT=\$?" Enter

# The review below the title box fills the window, so the box's first two
# rows have scrolled away by the time the door waits at its question.
wait_for "Do you want ANSI/GRAPHICS? [y/n]"
wait_for "║                 Version 1.5                 ║"
wait_for "║  Quombledash Trivia For TALLOWBY BBS Doors  ║"
wait_for "╚═════════════════════════════════════════════╝"
wait_for "User: Local Usage"
tmux_ send-keys -t door n

wait_for "QUESTION:"
wait_for "Which planet is the largest?"
wait_for "<1> Mars"
wait_for "<2> Jupiter"
wait_for "Enter Answer: [1,2,3,4,<Q>uit to TALLOWBY]?"
tmux_ send-keys -t door q

wait_for "DOOR-EXIT=0"
tmux_ send-keys -t door "stty -g > after.tty; cmp -s before.tty after.tty && echo TTY-SAME-\$((6*7))" Enter
wait_for "TTY-SAME-42"
echo "local game in tmux: ok"
