#!/usr/bin/python3
"""Callers through the real WWIV BBS of the kit, on the chains that
`tbqlaunch --setup wwiv` prints.

usage: scenarios.py tsv SETUP-OUTPUT
         the chains of that output as lines of the kit's chains file
         (exec mode, directory, description, command, tab-separated)
       scenarios.py run PORT PASSWORD WWIVD-PID BBSDIR SETUPDIR CHAINS-TSV [SCENARIO...]
         plays each chain of CHAINS-TSV (the lines "tsv" wrote)

Each chain has two scenarios, each printing "ok: ..." or "FAIL: ...":
  game  the kit's caller plays a whole game through the chain and logs off;
        WWIV's log shows the door's command line (and, for STDIO, its exit
        code 0), its sysop log the chain followed by the caller's next key;
        nothing is left running under wwivd
  drop  a caller hangs up at the door's first question: WWIV's node is free
        (its bbs process gone) within a second, and the same user logs on
        again afterwards
SCENARIO limits them ("game", "drop", or a chain's description).
The closing line counts them.
"""
import os
import re
import signal
import subprocess
import sys
import time

KIT_LIB = os.environ.get('KIT_LIB', '')
sys.path.insert(0, KIT_LIB)
from bbscaller import Caller                      # noqa: E402  the kit's
from caller import LOGON_STEPS, MAIN_PROMPT, pick  # noqa: E402

QUESTION = r'Enter Answer: \[1,2,3,4,<Q>uit to TALLOWBY\]\? '
FREE_WITHIN_S = 1.0


def setup_chains(text):
    """(mode, description, command) of each chain --setup printed; the
    mode is the first word, as wwivconfig names it."""
    chains = []
    for m in re.finditer(r'^  Description  (.*)\n  Exec mode    (\S+).*\n  Command      (.*)$', text, re.M):
        chains.append((m.group(2), m.group(1), m.group(3)))
    return chains


def descendants(pid):
    """The PIDs of every process below pid."""
    parents = {}
    for p in os.listdir('/proc'):
        if not p.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % p) as f:
                ppid = int(f.read().rsplit(')', 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        parents.setdefault(ppid, []).append(int(p))
    found, todo = [], [pid]
    while todo:
        for child in parents.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def wait_free(wwivd, seconds):
    """Seconds until nothing runs under wwivd, or None after `seconds`."""
    t0 = time.monotonic()
    while time.monotonic() - t0 < seconds:
        if not descendants(wwivd):
            return time.monotonic() - t0
        time.sleep(0.01)
    return None


class Logs:
    """WWIV's log and the sysop's log from a point on."""

    def __init__(self, bbsdir):
        self.bbslog = os.path.join(bbsdir, 'logs', 'bbs.log')
        self.gfiles = os.path.join(bbsdir, 'gfiles')
        self.start = {path: self.size(path) for path in [self.bbslog] + self.sysop_logs()}

    def sysop_logs(self):
        return [os.path.join(self.gfiles, f) for f in os.listdir(self.gfiles) if re.match(r'\d+\.log$', f)]

    @staticmethod
    def size(path):
        try:
            return os.path.getsize(path)
        except OSError:
            return 0

    def since(self, path):
        with open(path, 'rb') as f:
            f.seek(self.start.get(path, 0))
            return f.read().decode('latin-1').replace('\r', '')

    def bbs(self):
        return self.since(self.bbslog)

    def sysop(self):
        return ''.join(self.since(p) for p in sorted(self.sysop_logs()))


def log_on(port, user, password):
    """A caller at WWIV's main menu."""
    c = Caller(port, term='ansi', encoding='cp437', name=user)
    c.wait_for(r"Enter number or name or 'NEW'\s*NN: *$", 30)
    c.send(user + '\r')
    c.wait_for(r'PW: *$', 20)
    c.send(password + '\r')
    pats = [MAIN_PROMPT] + [p for p, _ in LOGON_STEPS] + [r'ILLEGAL LOGON|Unknown user|already online']
    deadline = time.monotonic() + 60
    while True:
        i, m = c.expect_any(pats, timeout=max(1, deadline - time.monotonic()))
        if i == 0:
            return c
        key = LOGON_STEPS[i - 1][1] if 0 < i < len(pats) - 1 else None
        if key is None:
            raise RuntimeError('log-on: %r' % m.group(0))
        c.settle(0.2)
        c.send(key)


def log_off(c):
    """From WWIV's main menu, as the kit's caller does."""
    c.settle(0.3)
    c.send('O')
    c.wait_for(r'Leaving So Soon\?.*?What would you like to do\? \s*$', 20, re.S)
    c.send('O')
    deadline = time.monotonic() + 30
    while c.pump(0.1) and time.monotonic() < deadline:
        pass
    c.close()


def end_what_is_left(wwivd):
    """A node left taken would fail every scenario after this one."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in descendants(wwivd):
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        if wait_free(wwivd, 3) is not None:
            return


def game(args, mode, title, logs):
    out = subprocess.run([sys.executable, os.path.join(KIT_LIB, 'caller.py'), str(args.port), 'Alice',
                          args.password, title, os.devnull], capture_output=True, text=True, timeout=150)
    problems = []
    if out.returncode != 0:
        problems.append('the caller: ' + ' | '.join(
            l for l in out.stdout.splitlines() if 'FAIL' in l or not l.startswith('caller:'))[-600:])
    if wait_free(args.wwivd, 5) is None:
        problems.append('processes left under wwivd 5 s after the call: %s' % descendants(args.wwivd))
    bbs = logs.bbs()
    run = re.search(r'ExecuteExternalProgram: (.*%s/tbqdoor\.sh.*)' % re.escape(args.setupdir), bbs)
    if not run:
        problems.append("WWIV's log has no ExecuteExternalProgram of %s/tbqdoor.sh" % args.setupdir)
    code = re.search(r'child exited with code: (-?\d+)', bbs)
    if mode == 'STDIO' and (not code or code.group(1) != '0'):
        problems.append("WWIV's log: %s" % (code.group(0) if code else 'no "child exited with code"'))
    sysop = logs.sysop()
    ran = sysop.find('!Ran "%s"' % title)
    after = [l.strip() for l in sysop[ran:].split('\n')[1:] if l.strip()][:2] if ran >= 0 else []
    if not after:
        problems.append('the sysop log has no \'!Ran "%s"\' followed by the caller\'s next key' % title)
    detail = '; WWIV logged: %s%s; then %s' % (
        run.group(1).replace(args.setupdir, 'SETUPDIR')[:120] if run else '-',
        ', child exited with code %s' % code.group(1) if code else '', ' | '.join(after))
    return problems, detail


def drop(args, mode, title, logs):
    problems = []
    c = log_on(args.port, 'Alice', args.password)
    c.settle(0.3)
    c.send('.')
    pick(c, title)
    c.wait_for(r'Do you want ANSI/GRAPHICS\? \[y/n\] ', 30)
    c.send('y')
    c.wait_for(QUESTION, 30)
    c.close()  # the caller hangs up mid-game
    freed = wait_free(args.wwivd, 10)
    if freed is None:
        problems.append('the node is still taken 10 s after the hang-up: %s' % descendants(args.wwivd))
    elif freed > FREE_WITHIN_S:
        problems.append('the node was free only %.2f s after the hang-up' % freed)
    log_off(log_on(args.port, 'Alice', args.password))  # not "already online"
    return problems, '; the node was free %s after the hang-up' % (
        '%.2f s' % freed if freed is not None else 'never')


def run(args):
    chains = [line.rstrip('\n').split('\t') for line in open(args.chains) if line.strip()]
    passed = failed = 0
    for mode, _, title, _ in chains:
        for name, scenario in (('game', game), ('drop', drop)):
            if args.only and name not in args.only and title not in args.only:
                continue
            logs = Logs(args.bbsdir)
            t0 = time.monotonic()
            try:
                problems, detail = scenario(args, mode, title, logs)
            except (TimeoutError, RuntimeError, OSError, subprocess.TimeoutExpired) as e:
                problems, detail = [str(e)[:300]], ''
            what = '%s: "%s" (%s), %.1f s' % (name, title, mode, time.monotonic() - t0)
            if problems:
                failed += 1
                print('FAIL: %s: %s' % (what, '; '.join(problems)), flush=True)
                if wait_free(args.wwivd, 10) is None:
                    end_what_is_left(args.wwivd)
            else:
                passed += 1
                print('ok: %s%s' % (what, detail), flush=True)
    print('scenarios: %d passed, %d failed' % (passed, failed))
    return 1 if failed else 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == 'tsv':
        for mode, title, command in setup_chains(open(sys.argv[2]).read()):
            print('\t'.join((mode, 'bbs', title, command)))
        return 0
    if len(sys.argv) < 8 or sys.argv[1] != 'run':
        print(__doc__, file=sys.stderr)
        return 2

    class Args:
        pass
    args = Args()
    args.port, args.password, args.wwivd = int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
    args.bbsdir, args.setupdir, args.chains = sys.argv[5], sys.argv[6], sys.argv[7]
    args.only = sys.argv[8:]
    return run(args)


if __name__ == '__main__':
    sys.exit(main())
