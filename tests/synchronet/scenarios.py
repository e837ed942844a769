#!/usr/bin/python3
"""Callers through the real Synchronet BBS of the kit, with the door behind
it as `tbqlaunch --setup synchronet` set it up.

usage: scenarios.py PORT PASSWORD DOORBIN DOORDIR QUESTIONS [SCENARIO...]

QUESTIONS is the directory of the question sources (the right answers).
Each scenario prints "ok: ..." or "FAIL: ..."; the closing line counts them.
  drop-socket  a caller hangs up mid-game in the socket entry: the door ends
               as soon as Synchronet closes its relay (within its own poll
               of a second), and the same caller calls again and plays
  drop-stdio   the same in the stdio entry: the door ends within a second
  top-ten      two callers play twenty answers at once on two nodes, and
               both are in the one top ten of the door's directory
"""
import glob
import os
import re
import sys
import threading
import time

from bbscaller import Caller                      # the kit's
from caller import LOGON_STEPS, MAIN_PROMPT, QUESTION, JUDGEMENT, FAREWELL, pick

ENTRIES = {'socket': 'Quombledash (socket, DOOR32.SYS)', 'stdio': 'Quombledash (stdio, DOOR32.SYS)'}
PROGRAMS = r'Main External Programs:.*?Which or Quit: $'
# How soon the door must end after the caller hangs up: at once on stdio
# (Synchronet closes the pty); with socket I/O Synchronet closes its relay
# only when its relay thread next looks at the caller, once a second.
LIMITS = {'stdio': 1.0, 'socket': 2.0}


def doors_running(doorbin):
    pids = []
    for pid in os.listdir('/proc'):
        try:
            if pid.isdigit() and os.readlink('/proc/%s/exe' % pid) == doorbin:
                pids.append(int(pid))
        except OSError:
            pass
    return pids


def right_answers(questions):
    """The right answer of each question, by its four answers."""
    right = {}
    for path in glob.glob(os.path.join(questions, '*.txt')):
        blocks = open(path, encoding='utf-8').read().split('\n\n')
        for block in blocks:
            answers = [l for l in block.split('\n') if re.match(r'^[* ] ', l)]
            if len(answers) == 4:
                texts = [' '.join(a[2:].split()) for a in answers]
                right[frozenset(texts)] = texts[[a.startswith('*') for a in answers].index(True)]
    return right


def logon(port, user, password):
    c = Caller(port, term='ansi', encoding='cp437', name=user)
    c.wait_for(r'Login: $', 30)
    c.send(user + '\r')
    c.wait_for(r'Password: $', 20)
    c.send(password + '\r')
    pats = [MAIN_PROMPT] + [p for p, _ in LOGON_STEPS]
    deadline = time.monotonic() + 60
    while True:
        i, m = c.expect_any(pats, timeout=max(1, deadline - time.monotonic()))
        if i == 0:
            return c
        if LOGON_STEPS[i - 1][1] is None:
            raise AssertionError('unexpected log-on question: %r' % m.group(0))
        c.settle(0.2)
        c.send(LOGON_STEPS[i - 1][1])


def open_door(c, entry):
    c.settle(0.3)
    c.send('X')
    c.wait_for(r'Which, Quit or \[1\]: $', 20)
    c.send('1')
    pick(c, PROGRAMS, entry)
    c.wait_for(r'Do you want ANSI/GRAPHICS\? \[y/n\] ', 30)
    c.send('y')


def answer(c, right=None):
    """One question: the right answer when known, else 1."""
    m = c.wait_for(QUESTION, 30, re.S)
    shown = re.findall(r'<(\d)>\s*(.*?)\s*(?=<\d>|$)', ' '.join(m.group(1).split()))
    key = '1'
    if right is not None:
        want = right.get(frozenset(text for _, text in shown))
        key = next((n for n, text in shown if text == want), '1')
    c.send(key)
    return c.wait_for(JUDGEMENT, 30).group(0)


def board_prompt(c, pattern, timeout):
    """Waits for one of the board's prompts, pressing a key at each pause on
    the way: a caller on another node who logged off while this one was in
    the door is news at this one's next prompt ("[Hit a key]")."""
    deadline = time.monotonic() + timeout
    while c.expect_any([pattern, r'\[Hit a key\] ?$'], max(1, deadline - time.monotonic()))[0] == 1:
        c.settle(0.2)
        c.send('\r')


def leave(c):
    c.wait_for(r'Enter Answer: \[', 30)
    c.send('Q')
    # After twenty answers the door shows the top ten, with a pause.
    while c.expect_any([re.escape(FAREWELL), r'Press your ENTER key to continue '], 30)[0] == 1:
        c.send('\r')
    board_prompt(c, '(?s)' + PROGRAMS, 30)
    c.settle(0.3)
    c.send('Q')
    board_prompt(c, r'Which, Quit or \[1\]: $', 20)
    c.send('Q')
    board_prompt(c, MAIN_PROMPT, 20)
    c.settle(0.3)
    c.send('O')
    board_prompt(c, r'Log off\? ', 20)
    c.send('Y')


def drop(port, password, doorbin, how):
    c = logon(port, 'Carol', password)
    open_door(c, ENTRIES[how])
    answer(c)
    answer(c)
    c.wait_for(QUESTION, 30, re.S)
    if not doors_running(doorbin):
        raise AssertionError('no door process seen mid-game')
    c.close()
    dropped = time.monotonic()
    while doors_running(doorbin) and time.monotonic() < dropped + 10:
        time.sleep(0.02)
    took = time.monotonic() - dropped
    if doors_running(doorbin):
        raise AssertionError('the door still runs 10 s after the caller hung up')
    if took > LIMITS[how]:
        raise AssertionError('the door took %.2f s to end after the caller hung up' % took)
    # The node is free at once: the same user calls again and plays.
    c = logon(port, 'Carol', password)
    try:
        open_door(c, ENTRIES[how])
        answer(c)
        leave(c)
    finally:
        c.close()
    return 'the %s entry: the door ended %.2f s after the caller hung up mid-game; Carol called again and played' % (
        how, took)


def scenario_drop_socket(port, password, doorbin, doordir, questions):
    return drop(port, password, doorbin, 'socket')


def scenario_drop_stdio(port, password, doorbin, doordir, questions):
    return drop(port, password, doorbin, 'stdio')


def scenario_top_ten(port, password, doorbin, doordir, questions):
    right = right_answers(questions)
    errors = []

    def one(user, how):
        try:
            c = logon(port, user, password)
            try:
                open_door(c, ENTRIES[how])
                for _ in range(20):
                    answer(c, right)
                leave(c)
            finally:
                c.close()
        except Exception as e:                          # reported below
            errors.append('%s: %s' % (user, e))

    threads = [threading.Thread(target=one, args=('Alice', 'socket')),
               threading.Thread(target=one, args=('Dave', 'stdio'))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise AssertionError('; '.join(errors))
    bulletin = open(os.path.join(doordir, 'TBQUOMBL.BBS'), encoding='cp437').read()
    missing = [u for u in ('Alice', 'Dave') if u.upper() not in bulletin]   # the list's names are in capitals
    if missing:
        raise AssertionError('not in the one top ten %s/TBQUOMBL.BBS: %s' % (doordir, ', '.join(missing)))
    return 'Alice (socket) and Dave (stdio) played twenty answers at once and are both in the one top ten'


def main():
    port, password, doorbin, doordir, questions = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
    names = sys.argv[6:] or ['drop-socket', 'drop-stdio', 'top-ten']
    passed = failed = 0
    for name in names:
        try:
            said = globals()['scenario_' + name.replace('-', '_')](port, password, doorbin, doordir, questions)
            print('ok: %s: %s' % (name, said), flush=True)
            passed += 1
        except (AssertionError, TimeoutError, OSError) as e:
            print('FAIL: %s: %s' % (name, e), flush=True)
            failed += 1
    print('scenarios: %d passed, %d failed' % (passed, failed))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
