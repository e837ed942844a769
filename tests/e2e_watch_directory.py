#!/usr/bin/env python3
"""tbqwatch given a directory, in tmux: a node's directory attaches to its
door at once; one without a door says so plainly; the node list's prompt
shows only the digits typed (arrow and function keys, other letters leave
no trace); detaching leaves the message on a clean line below the door's
screen, the status row untouched.
Arguments: the door binary, the build directory, the source directory."""
import os
import signal
import subprocess
import sys
import tempfile
import time

door, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
watch = os.path.join(build, "tools/watch/tbqwatch")
questions = os.path.join(build, "tools/questions/tbqquestions")
work = tempfile.mkdtemp()
board = os.path.join(work, "board")
server = "tbq-watchdir-%d" % os.getpid()
PROMPT = "Watch which? (a number; Enter to quit) "
ROWS = 30  # taller than the door's 25 rows: the lines below it stay visible


def tmux(*args):
    return subprocess.run(["tmux", "-L", server, "-f", "/dev/null"] + list(args), check=True,
                          capture_output=True, text=True).stdout


def sessions():
    listed = subprocess.run(["tmux", "-L", server, "-f", "/dev/null", "list-sessions", "-F", "#{session_name}"],
                            capture_output=True, text=True)
    return listed.stdout.split()


def screen():
    return tmux("capture-pane", "-p", "-t", "watch").split("\n")


def fail(message):
    print(message, file=sys.stderr)
    try:
        print("----- the pane:\n" + "\n".join(screen()), file=sys.stderr)
    except Exception:
        pass
    sys.exit(1)


def wait_for(what, limit=15):
    end = time.time() + limit
    while time.time() < end:
        lines = screen()
        if any(what in line for line in lines):
            return lines
        time.sleep(0.1)
    fail("tbqwatch never showed %r" % what)


# The viewer's session is made anew for each target. A session that
# stands by keeps the tmux server up meanwhile: killing its last session
# ends a server, and a new session asked of one that is ending fails.
def viewer(target):
    if "standby" not in sessions():
        tmux("new-session", "-d", "-s", "standby", "sleep 600")
    subprocess.run(["tmux", "-L", server, "kill-session", "-t", "watch"], capture_output=True)
    tmux("new-session", "-d", "-s", "watch", "-x", "80", "-y", str(ROWS),
         "%s %s; echo RC=$?; sleep 600" % (watch, target))


def detach_tidily():
    tmux("send-keys", "-t", "watch", "C-]")
    lines = wait_for("RC=0")
    row = next(i for i, line in enumerate(lines) if "detached" in line)
    if row < 25 or not lines[row].startswith("tbqwatch: detached"):
        fail("the detached message is not on a line of its own below the screen (row %d)" % (row + 1))
    if "Local Usage" not in lines[24]:
        fail("the status row was not left as it was: %r" % lines[24])


if subprocess.run(["sh", "-c", "command -v tmux"], capture_output=True).returncode != 0:
    print("no tmux: skipped")
    sys.exit(77)

door_process = None
try:
    node1, node3 = os.path.join(board, "node1"), os.path.join(board, "node3")
    os.makedirs(node1)
    os.makedirs(node3)
    source = os.path.join(work, "q.txt")
    open(source, "w").write("Which answer is right?\n* This one\n  Not this\n  Nor this\n  Nor that\n")
    subprocess.run([questions, "build", source, "-o", os.path.join(node1, "TBQUOMBL.DAT")], check=True,
                   capture_output=True)
    # A local door with nobody at its keyboard: it waits at its first prompt.
    env = dict(os.environ, TBQ_HEADLESS="1")
    env.pop("TBQ_CONSOLE", None)
    door_process = subprocess.Popen([door, "/L"], cwd=node1, env=env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    socket = os.path.join(node1, "tbquombl.sock")
    for _ in range(100):
        if os.path.exists(socket):
            break
        time.sleep(0.1)
    else:
        fail("the door made no console socket")

    # No door there, and a directory with neither a door nor nodes.
    for target in (node3, work + "/nothing"):
        os.makedirs(target, exist_ok=True)
        run = subprocess.run([watch, target], capture_output=True, text=True)
        if run.returncode != 1 or run.stderr != "tbqwatch: %s: no door is running there\n" % target:
            fail("tbqwatch %s: exit %d, %r" % (target, run.returncode, run.stderr))

    # A node's directory: its door at once.
    viewer(node1)
    wait_for("Local Usage")
    detach_tidily()

    # The host's directory: the list, and a prompt that shows only digits.
    viewer(board)
    wait_for(PROMPT.rstrip())  # tmux leaves the trailing blank out
    # Esc alone (nothing after it for a while), then sequences, a letter, digits.
    tmux("send-keys", "-t", "watch", "Escape")
    time.sleep(0.5)
    for key in ("F9", "Up", "S-F9", "Home", "x", "1", "2", "BSpace"):
        tmux("send-keys", "-t", "watch", key)
    time.sleep(0.5)
    prompt = [line for line in screen() if line.startswith(PROMPT.rstrip())]
    if prompt != [PROMPT + "1"]:
        fail("the prompt shows %r" % prompt)
    tmux("send-keys", "-t", "watch", "Enter")
    wait_for("Local Usage")
    detach_tidily()
    print("tbqwatch on a directory in tmux: ok")
finally:
    subprocess.run(["tmux", "-L", server, "kill-server"], capture_output=True)
    if door_process:
        door_process.send_signal(signal.SIGTERM)
        door_process.wait(10)
    subprocess.run(["rm", "-rf", work])
