#!/usr/bin/env bash
# The operator's terminal around a local game of the real door (tmux): a
# resize repaints the whole screen, and a terminal too small for it says so;
# the numeric keypad answers; and the door's last screen stays on the
# terminal in its colours, the shell's prompt on its row 24.
# Arguments: the door binary, the build directory, the source directory.
set -euo pipefail
door=$1

. "$(dirname "$0")/support/tmux_door.sh"

fail() {
  echo "$1" >&2
  echo "----- the screen:" >&2
  screen >&2
  exit 1
}
# Row N (1 to 25) of the screen.
row() { screen | sed -n "$1p"; }

tmux_ send-keys -t door "$door /L" Enter
wait_for "Do you want ANSI/GRAPHICS? [y/n]"
tmux_ send-keys -t door y
wait_for "Enter Answer: [1,2,3,4,<Q>uit to TALLOWBY]?"

# Smaller than the PC's screen: one line says so, nothing of a cut screen.
tmux_ resize-window -t door -x 60 -y 20
wait_for "This terminal is 60x20; the door's screen needs 80x25."
[ "$(screen | grep -c .)" = 1 ] || fail "more than the one line on a small terminal"
# Back to 80x25: all of it at once, the prompt and the status row included.
tmux_ resize-window -t door -x 80 -y 25
wait_for "User: Local Usage"
[ "$(row 24)" = "Enter Answer: [1,2,3,4,<Q>uit to TALLOWBY]?" ] || fail "row 24 is not the prompt"
row 25 | grep -q "^User: Local Usage" || fail "row 25 is not the status row"

# The keypad's 2, as tmux sends it in application keypad mode.
tmux_ send-keys -t door KP2
wait_for "You are right!"
wait_for "RIGHT: 1"
tmux_ send-keys -t door q

# The farewell stays as the door left it, in colour, once; the shell's
# prompt is on row 24, where the door put the cursor.
for _ in $(seq 100); do
  [ "$(row 24)" = '$' ] && break
  sleep 0.1
done
[ "$(row 24)" = '$' ] || fail "the shell's prompt is not on row 24"
[ "$(screen | grep -c 'Thank you for playing Quombledash Trivia!')" = 1 ] || fail "the farewell is not there once"
coloured=$(tmux_ capture-pane -p -e -t door)
grep -q $'\e\\[[0-9;]*m╔═' <<< "$coloured" || fail "the title box has lost its colour"
grep -q $'\e\\[[0-9;]*mThank you for playing' <<< "$coloured" || fail "the farewell has lost its colour"

tmux_ send-keys -t door "echo DOOR-EXIT=\$?" Enter
wait_for "DOOR-EXIT=0"
echo "the local terminal in tmux: ok"
