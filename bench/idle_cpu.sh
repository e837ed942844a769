#!/usr/bin/env bash
# CPU that a local door uses while it waits at the answer prompt: the door
# runs in tmux on a small question file, the caller declines ANSI, and the
# door's user and system time are read from /proc over 10 seconds.
# Usage: bench/idle_cpu.sh [build-dir]   (default build/default)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
door=$build/tbquombl
work=$(mktemp -d)
session=tbq-idle-$$
trap 'tmux kill-session -t $session 2>/dev/null || true; rm -rf "$work"' EXIT
cp "$build/data/TBQUOMBL.DAT" "$work/"
tmux new-session -d -s $session -x 80 -y 25 "cd $work && exec $door /L /D600"
wait_for() { for _ in $(seq 100); do tmux capture-pane -p -t $session | grep -q "$1" && return 0; sleep 0.1; done; return 1; }
wait_for 'ANSI/GRAPHICS'
tmux send-keys -t $session n
wait_for 'Enter Answer'
pid=$(pgrep -f "^$door /L /D600" | head -1)
# Nanoseconds on the CPU, all threads, from the scheduler's own accounting.
oncpu() { awk '{print $1}' /proc/$pid/schedstat; }
before=$(oncpu); sleep 10; after=$(oncpu)
awk -v ns=$((after - before)) 'BEGIN { printf "idle at the answer prompt: %.3f%% of one core over 10 s (%.1f ms on the CPU)\n", ns / 1e8, ns / 1e6 }'
tmux send-keys -t $session q
