#!/usr/bin/env bash
# The sysop's view in real terminals (tmux): the door with its local console
# in one, a caller on its line, and tbqwatch in two more. At every prompt
# both viewers show what the door's own console shows, cell for cell, colour
# for colour, cursor and all; one viewer stopped with SIGSTOP catches up; the
# sysop answers a question from a viewer, stops the text with a space,
# hangs the caller up with Shift+F9 (exit 0), and in a second visit sends
# the caller back with Shift+F1 (exit 1).
# Arguments: the door binary, the build directory, the source directory.
set -euo pipefail
exec python3 - "$@" <<'PYTHON'
import os, signal, socket, subprocess, sys, tempfile, time

door, build = sys.argv[1], sys.argv[2]
watch = os.path.join(build, "tools/watch/tbqwatch")
work = tempfile.mkdtemp()
servers = ["tbq-watch-%d-%d" % (os.getpid(), n) for n in range(2)]
server = servers[0]
conf = os.path.join(work, "tmux.conf")
open(conf, "w").write("set -g status off\n")

def tmux(*args):
    return subprocess.run(["tmux", "-L", server, "-f", conf] + list(args), check=True,
                          capture_output=True, text=True).stdout

def fail(message):
    print(message, file=sys.stderr)
    for pane in ("door", "w1", "w2"):
        try:
            print("----- %s:\n%s" % (pane, tmux("capture-pane", "-p", "-t", pane)), file=sys.stderr)
        except Exception:
            pass
    sys.exit(1)

def cleanup():
    for name in servers:
        subprocess.run(["tmux", "-L", name, "kill-server"], capture_output=True)
    subprocess.run(["rm", "-rf", work])

# Four questions whose first answer is right.
source = os.path.join(work, "q.txt")
with open(source, "w") as out:
    for i in range(4):
        out.write("Which answer is right in question %d?\n* The first\n  The second\n  The third\n  The fourth\n\n" % i)

class Visit:
    """A door on its own terminal with a caller on a TCP line."""
    def __init__(self, name, paced):
        self.dir = os.path.join(work, name)
        os.mkdir(self.dir)
        subprocess.run([os.path.join(build, "tools/questions/tbqquestions"), "build", source, "-o",
                        os.path.join(self.dir, "TBQUOMBL.DAT")], check=True, capture_output=True)
        lines = ["0"] * 20
        lines[1], lines[2], lines[3], lines[4], lines[5] = "Vic Viewer", "SOMEWHERE", "555-1212", "2400", "1"
        lines[9], lines[10], lines[13], lines[18], lines[19] = "FALSE", "10", "60", "FALSE", "2400"
        open(os.path.join(self.dir, "TBDOORS.DAT"), "w", newline="").write("\r\n".join(lines) + "\r\n")
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
        self.socket = os.path.join(self.dir, "console.sock")
        env = "TBQ_COM1=listen:127.0.0.1:%d TBQ_CONSOLE=%s%s" % (port, self.socket, " TBQ_PACED=1" if paced else "")
        tmux("new-session", "-d", "-s", "door", "-x", "80", "-y", "25", "-c", self.dir,
             "env %s %s /D60; echo EXIT=$? > exit.txt; sleep 600" % (env, door))
        self.line = None
        for _ in range(100):
            try:
                self.line = socket.create_connection(("127.0.0.1", port))
                break
            except OSError:
                time.sleep(0.1)
        if not self.line:
            fail("the door never answered on its line")
        self.text = b""
        self.telnet = b""
        for _ in range(100):
            if os.path.exists(self.socket):
                break
            time.sleep(0.1)
        else:
            fail("the door made no console socket")
        # Not the pane's own process: tmux sends SIGCONT to a pane process that stops.
        for pane in ("w1", "w2"):
            tmux("new-session", "-d", "-s", pane, "-x", "80", "-y", "25", "%s %s; true" % (watch, self.socket))

    def read(self, timeout):
        """What the caller gets within the time, telnet commands taken off; False at the end of the line."""
        self.line.settimeout(timeout)
        try:
            data = self.line.recv(65536)
        except socket.timeout:
            return True
        if not data:
            return False
        for byte in data:
            if self.telnet:
                self.telnet += bytes([byte])
                if len(self.telnet) == 2 and byte == 255:
                    self.text += b"\xff"
                    self.telnet = b""
                elif len(self.telnet) == 3 or (len(self.telnet) == 2 and byte < 251):
                    self.telnet = b""
            elif byte == 255:
                self.telnet = b"\xff"
            else:
                self.text += bytes([byte])
        return True

    def see(self, text, after=0, limit=30):
        end = time.time() + limit
        while self.text.find(text, after) < 0:
            if time.time() > end or not self.read(0.2):
                fail("the caller never saw %r; the caller's screen ended %r" % (text, self.text[-300:]))
        return self.text.find(text, after)

    def prompt(self, n):
        """Waits for the caller's prompt n (0 the ANSI question, then the questions)."""
        end = time.time() + 30
        while self.text.count(b"[y/n] ") + self.text.count(b"TALLOWBY]? ") <= n:
            if time.time() > end or not self.read(0.2):
                fail("the caller never saw prompt %d; the screen ended %r" % (n, self.text[-300:]))

    def send(self, key):
        self.line.sendall(key)

    def exit_code(self):
        path = os.path.join(self.dir, "exit.txt")
        for _ in range(200):
            if os.path.exists(path) and open(path).read().strip():
                return open(path).read().strip()
            time.sleep(0.05)
        fail("the door did not end")

def pane(name):
    return tmux("capture-pane", "-e", "-p", "-t", name) + tmux("display", "-p", "-t", name, "#{cursor_x},#{cursor_y}")

def same(panes, what):
    """The viewers show what the door's own console shows, once it has drawn it."""
    end = time.time() + 10
    while True:
        shown = [pane(p) for p in ("door",) + panes]
        if all(s == shown[0] for s in shown) and what in tmux("capture-pane", "-p", "-t", "door"):
            return
        if time.time() > end:
            for p, s in zip(("door",) + panes, shown):
                print("----- %s\n%s" % (p, s), file=sys.stderr)
            fail("the viewers do not show the door's screen at: " + what)
        time.sleep(0.1)

def answer(v, send, reply):
    """A key and what the caller is to see for it. The door drops keys that
    come before it waits for one (its prompt may show a moment before), so a
    key without its reply within three seconds is sent again."""
    after = len(v.text)
    for _ in range(3):
        send()
        end = time.time() + 3
        while time.time() < end:
            if v.text.find(reply, after) >= 0:
                return
            if not v.read(0.2):
                break
    fail("the caller never saw %r; the caller's screen ended %r" % (reply, v.text[-300:]))

def watcher_pid(name):
    shell = tmux("display", "-p", "-t", name, "#{pane_pid}").strip()
    return int(subprocess.run(["pgrep", "-P", shell], check=True, capture_output=True, text=True).stdout)

try:
    # A paced line at 2400 bit/s: a screen takes long enough to stop it with a space.
    v = Visit("paced", paced=True)
    v.prompt(0)
    same(("w1", "w2"), "Do you want ANSI/GRAPHICS? [y/n]")
    answer(v, lambda: v.send(b"y"), b"QUESTION:")
    v.prompt(1)
    same(("w1", "w2"), "Enter Answer")
    os.kill(watcher_pid("w2"), signal.SIGSTOP)
    # The sysop answers from a viewer.
    answer(v, lambda: tmux("send-keys", "-t", "w1", "1"), b"You are right!")
    v.prompt(2)
    same(("w1",), "RIGHT: 1")
    answer(v, lambda: v.send(b"2"), b"Sorry, you are wrong!")
    v.prompt(3)
    same(("w1",), "WRONG: 1")
    if "WRONG: 1" in tmux("capture-pane", "-p", "-t", "w2"):
        fail("the stopped viewer went on drawing")
    os.kill(watcher_pid("w2"), signal.SIGCONT)
    same(("w1", "w2"), "WRONG: 1")
    answer(v, lambda: v.send(b"1"), b"You are right!")
    # A space while the next question is being written stops the rest of it.
    start = v.see(b"RIGHT: 2", v.text.rfind(b"You are right!"))
    tmux("send-keys", "-t", "w1", "Space")
    # The door has stopped writing once nothing comes for three seconds.
    while True:
        before = len(v.text)
        if not v.read(3):
            fail("the line closed after the space")
        if len(v.text) == before:
            break
    if b"<4> " in v.text[start:]:
        fail("the space from the viewer did not stop the question being written: %r" % v.text[start:])
    same(("w1", "w2"), "RIGHT: 2")
    tmux("send-keys", "-t", "w1", "S-F9")
    end = time.time() + 30
    while v.read(0.5):
        if time.time() > end:
            fail("Shift+F9 from the viewer did not hang the caller up")
    if v.exit_code() != "EXIT=0":
        fail("after Shift+F9: " + v.exit_code())
    server = servers[1]  # a fresh tmux for the second visit
    v = Visit("unpaced", paced=False)
    v.prompt(0)
    same(("w1", "w2"), "Do you want ANSI/GRAPHICS? [y/n]")
    answer(v, lambda: tmux("send-keys", "-t", "w2", "S-F1"), b"Your Sysop is returning you to TALLOWBY!")
    if v.exit_code() != "EXIT=1":
        fail("after Shift+F1: " + v.exit_code())
    print("the sysop's view in tmux: ok")
finally:
    cleanup()
PYTHON
