#!/usr/bin/env bash
# A local game of the real door in a real terminal (tmux): the title box, a
# question, quitting with Q, the exit code, and a terminal that works
# afterwards just as before.
# Arguments: the door binary, the build directory, the source directory.
set -euo pipefail
door=$1

. "$(dirname "$0")/support/tmux_door.sh"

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
