#!/usr/bin/python3
"""Callers through the real ENiGMA BBS of the kit, with the door behind it.

usage: scenarios.py PORT PASSWORD DOORBIN [SCENARIO...]

Each scenario prints "ok: ..." or "FAIL: ..."; the closing line counts them.
  socket-connect  a game through io: socket and tbqlaunch --connect: no telnet
                  bytes reach the caller as text
  dorinfo         a game through io: stdio with DORINFO1.DEF
  doorsys         a game through io: stdio with DOOR.SYS (the kit's entry)
  drop-at-ansi    a caller hangs up at the ANSI question: the door ends within
                  a second, and the next caller on that node plays
  two-at-once     two callers play at the same time, on two nodes
  watched         the sysop watches the caller's node (io: socket) with
                  tbqwatch in tmux, answers a question for them and sends them back to
                  the BBS with Shift+F1 (the door's exit code 1)

The door's directory (for the node sockets) is DOORDIR in the environment.
"""
import glob
import os
import re
import subprocess
import sys
import threading
import time

from bbscaller import Caller                 # the kit's
from enigma_steps import login, to_doors_menu

QUIZ = r'<Q>uit to TALLOWBY\]\? '
# ENiGMA's boardName, which it writes on DORINFO1.DEF's first line: the
# door names the board by it there.
BOARD = 'Quombledash Test BBS'
ANSI = r'Do you want ANSI/GRAPHICS\? \[y/n\] '
FAREWELL = 'Thank you for playing Quombledash Trivia!'


def doors_running(doorbin):
    """PIDs of the door's processes (tbquombl from the kit's installation)."""
    pids = []
    for pid in os.listdir('/proc'):
        if not pid.isdigit():
            continue
        try:
            exe = os.readlink('/proc/%s/exe' % pid)
        except OSError:
            continue
        if exe == doorbin:
            pids.append(int(pid))
    return pids


def caller(port, user, password):
    c = Caller(port, term='ansi', encoding='cp437', name=user)
    login(c, user, password)
    to_doors_menu(c)
    return c


def play(c, command, answers, quiz=QUIZ):
    """From the doors menu: the door, y to the ANSI question, the answers,
    Q, the farewell and ENiGMA's doors menu after it."""
    c.skip()
    c.send(command + '\r')
    c.wait_for('QUOMBLEDASH TRIVIA <<<', 30)
    c.wait_for(ANSI, 20)
    c.send('y')
    for a in answers:
        c.wait_for(quiz, 20)
        time.sleep(0.2)
        c.send(a)
        c.wait_for('You are right!|Sorry, you are wrong!|Timed Out!', 20)
    c.wait_for(quiz, 20)
    time.sleep(0.2)
    c.send('Q')
    c.wait_for(FAREWELL, 20)
    c.wait_for('Doors Menu|\\.\\.\\.cmd:', 30)


def game(port, password, user, entry, answers, check=None, quiz=QUIZ):
    """A caller logs on as user and plays the door of this doors-menu entry
    with these answers; check(c), when given, raises AssertionError at what
    the caller should not have seen. The line is closed either way."""
    c = caller(port, user, password)
    try:
        play(c, entry, answers, quiz)
        if check:
            check(c)
    finally:
        c.close()


def no_telnet_as_text(c):
    if b'\xff\xfb' in c.raw or b'\xff\xfd' in c.raw:
        raise AssertionError('the door\'s telnet offer reached the caller as text')


def bob_and_the_board_shown(c):
    if 'Bob' not in c.text:
        raise AssertionError('the door did not show the caller\'s name from DORINFO1.DEF')
    for words in ('Returning to %s.  Please stand by...' % BOARD,
                  'QUOMBLEDASH TRIVIA FOR %s <<<<<<' % BOARD.upper()):
        if words.encode('cp437') not in c.raw:
            raise AssertionError('the door did not name the board from DORINFO1.DEF: no %r' % words)


def scenario_socket_connect(port, password, doorbin):
    game(port, password, 'Alice', 'TRIVIASOCKET', '12', no_telnet_as_text)
    return 'a game through io: socket with tbqlaunch --connect; no telnet bytes as text'


def scenario_dorinfo(port, password, doorbin):
    game(port, password, 'Bob', 'TBQI', '3', bob_and_the_board_shown, re.escape('<Q>uit to %s]? ' % BOARD))
    return 'a game through io: stdio with DORINFO1.DEF, the board named "%s" as ENiGMA wrote it' % BOARD


def scenario_doorsys(port, password, doorbin):
    game(port, password, 'Dave', 'TBQD', '2')
    return 'a game through io: stdio with DOOR.SYS'


def scenario_drop_at_ansi(port, password, doorbin):
    c = caller(port, 'Carol', password)
    c.send('TRIVIA\r')
    c.wait_for(ANSI, 30)
    deadline = time.monotonic() + 5
    while not doors_running(doorbin) and time.monotonic() < deadline:
        time.sleep(0.05)
    if not doors_running(doorbin):
        raise AssertionError('no door process seen at the ANSI question')
    c.close()
    dropped = time.monotonic()
    while doors_running(doorbin) and time.monotonic() < dropped + 10:
        time.sleep(0.02)
    took = time.monotonic() - dropped
    if doors_running(doorbin):
        raise AssertionError('the door still runs 10 s after the caller hung up')
    if took > 1.0:
        raise AssertionError('the door took %.2f s to end after the caller hung up' % took)
    time.sleep(0.5)
    game(port, password, 'Carol', 'TRIVIA', '4')     # the same user: ENiGMA must have let go of the node
    return 'the door ended %.2f s after the caller hung up at the ANSI question; the next caller played' % took


def scenario_two_at_once(port, password, doorbin):
    errors = []

    def one(user, answers):
        try:
            game(port, password, user, 'TRIVIA', answers)
        except Exception as e:                  # reported below
            errors.append('%s: %s' % (user, e))

    threads = [threading.Thread(target=one, args=('Alice', '1234')),
               threading.Thread(target=one, args=('Dave', '4321'))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise AssertionError('; '.join(errors))
    return 'Alice and Dave played at the same time'


class Watcher:
    """tbqwatch in a tmux pane of its own, 80x25, as a sysop runs it."""

    def __init__(self, tbqwatch, target):
        self.server = 'tbq-enigma-watch-%d' % os.getpid()
        self.tmux('new-session', '-d', '-s', 'watch', '-x', '80', '-y', '25',
                  '%s %s; sleep 600' % (tbqwatch, target))

    def tmux(self, *args):
        return subprocess.run(['tmux', '-L', self.server, '-f', '/dev/null'] + list(args),
                              check=True, capture_output=True, text=True).stdout

    def screen(self):
        return self.tmux('capture-pane', '-p', '-t', 'watch')

    def wait_for(self, pattern, timeout=20):
        deadline = time.monotonic() + timeout
        while True:
            m = re.search(pattern, self.screen())
            if m:
                return m
            if time.monotonic() > deadline:
                raise AssertionError('tbqwatch never showed %r; it shows:\n%s' % (pattern, self.screen()))
            time.sleep(0.1)

    def keys(self, *keys):
        self.tmux('send-keys', '-t', 'watch', *keys)

    def close(self):
        subprocess.run(['tmux', '-L', self.server, 'kill-server'], capture_output=True)


def sysop_key(c, watcher, key, reply):
    """A key from the viewer and what the caller is to see for it. The door
    empties its input once its prompt is out, and a viewer's key can come
    before that, as at a DOS door's keyboard: one without its reply within
    three seconds is pressed again."""
    for _ in range(3):
        watcher.keys(key)
        try:
            return c.wait_for(reply, 3)
        except TimeoutError:
            pass
    raise AssertionError('the caller never saw %r after %s from the viewer' % (reply, key))


def scenario_watched(port, password, doorbin):
    doordir = os.environ['DOORDIR']
    tbqwatch = os.path.join(os.path.dirname(doorbin), 'tbqwatch')
    c = caller(port, 'Bob', password)
    watcher = None
    try:
        c.skip()
        c.send('TRIVIASOCKET\r')   # io: socket, every node's door with one log
        c.wait_for(ANSI, 30)
        c.send('y')
        c.wait_for(QUIZ, 20)
        # The sysop's way in: the door's directory, its nodes listed, one picked.
        watcher = Watcher(tbqwatch, doordir)
        row = watcher.wait_for(r'(?m)^ *(\d+) +node(\d+) +Bob +playing')
        number, node = row.group(1), row.group(2)
        watcher.wait_for('Watch which')
        watcher.keys(number, 'Enter')
        watcher.wait_for(r'Enter Answer: \[1,2,3,4,<Q>uit')
        # The status row, which only the local screen has, names the caller.
        if 'Bob' not in watcher.screen().splitlines()[24]:
            raise AssertionError('the status row does not name the caller:\n' + watcher.screen())
        sysop_key(c, watcher, '1', 'You are right!|Sorry, you are wrong!')
        c.wait_for(QUIZ, 20)
        watcher.wait_for(r'(RIGHT|WRONG): 1')
        c.skip()
        sysop_key(c, watcher, 'S-F1', 'Your Sysop is returning you to')
        c.wait_for('Doors Menu|\\.\\.\\.cmd:', 30)
        watcher.wait_for('the door has ended')
    finally:
        if watcher:
            watcher.close()
        c.close()
    log = open(os.path.join(doordir, 'tbquombl.log'), errors='replace').read()
    for event in ('a viewer attached to node %s' % node, 'a viewer left node %s' % node):
        if event not in log:
            raise AssertionError('the sysop\'s log has no "%s"' % event)
    return 'tbqwatch picked node %s from the list, showed the game with its status row; ' \
        'the sysop answered and sent Bob back with Shift+F1' % node


SCENARIOS = [('socket-connect', scenario_socket_connect), ('dorinfo', scenario_dorinfo),
             ('doorsys', scenario_doorsys), ('drop-at-ansi', scenario_drop_at_ansi),
             ('two-at-once', scenario_two_at_once), ('watched', scenario_watched)]


def main(argv):
    port, password, doorbin = int(argv[0]), argv[1], argv[2]
    passed = failed = 0
    for name, run in SCENARIOS:
        if argv[3:] and name not in argv[3:]:
            continue
        t0 = time.monotonic()
        try:
            what = run(port, password, doorbin)
            print('ok: %s: %s (%.1f s)' % (name, what, time.monotonic() - t0), flush=True)
            passed += 1
        except Exception as e:                  # a failed scenario; the others still run
            print('FAIL: %s: %s' % (name, e), flush=True)
            failed += 1
    print('enigma scenarios: %d passed, %d failed' % (passed, failed))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
