# For the end-to-end scripts that play the real door in a real terminal
# (tmux): a play directory with a two-question file (both answered by 2), a
# tmux server of the script's own, and waits on the screen. Sourced; the
# script sets "set -euo pipefail" itself.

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

# An 80x25 terminal with a plain shell whose prompt is "$ ".
tmux_ new-session -d -s door -x 80 -y 25 -c "$play" "env PS1='$ ' bash --norc --noprofile"
