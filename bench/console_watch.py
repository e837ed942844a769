#!/usr/bin/env python3
"""What a viewer on the console socket costs the door, measured.

A remote visit over telnet on loopback (as bench/remote.py plays it), in
four configurations: no console socket; a socket and nobody watching (the
door as it is deployed: the baseline); tbqwatch watching in tmux; and that
tbqwatch stopped with SIGSTOP, so that it reads nothing and its socket
fills.

A round starts one door of each configuration and answers them in turns,
one answer each in a rotated order, so that whatever else the machine does
meanwhile falls on all four alike. The doors share one CPU, the caller (this
process) and the viewers have one each: the three idlest when the round
starts. Each door answers a warm-up, then hundreds of timed questions, and
a new round starts new doors. The question file is made here, every
question of the same length with other letters, and the caller always gives
the same wrong answer: every answer costs the door the same work, and the
viewers see a different screen each time. For each answer:
  - door side: from the key leaving the caller to the kernel's receive
    timestamp (SO_TIMESTAMPNS) of the judgement's first byte, and of the
    next prompt's last byte. The caller reads byte by byte up to the
    judgement, so the timestamp is that of the segment that carried it;
    when the caller's own process gets to read it is not in the figure;
  - caller side: from the key to the caller having read the judgement's
    first byte (monotonic clock);
  - the door's CPU (the judgement and the next question screen), from the
    scheduler's accounting.
Per configuration: the median and 90th percentile over all answers, the
rounds' medians and their spread, and the ratio to the baseline, round by
round.

Then the wakeups of doors waiting at the answer prompt, one per
configuration at once: voluntary context switches (from /proc) over some
seconds, then ppoll calls (strace -c) over as many more.

Usage: bench/console_watch.py [build-dir] [--rounds N] [--answers N] [--idle SECONDS]
"""
import argparse, os, random, shutil, signal, socket, statistics, struct, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import remote  # noqa: E402  (its visit: a door on a loopback line, a telnet caller)

WATCH = os.path.join(remote.BUILD, 'tools', 'watch', 'tbqwatch')
QUESTIONS = os.path.join(remote.BUILD, 'tools', 'questions', 'tbqquestions')
TMUX = ['tmux', '-L', 'tbq-bench-watch-%d' % os.getpid()]
PROMPT_END = b']? '
KEY = b'2'  # the first answer is the right one: always wrong, always the same text
WARMUP = 30
# A stopped viewer is let go after a minute without progress: a run stays well inside it.
LONGEST_RUN_S = 40
SO_TIMESTAMPNS = getattr(socket, 'SO_TIMESTAMPNS', 35)
ALLOWED_CPUS = os.sched_getaffinity(0)

CONFIGS = [('no console socket', False, False, False),
           ('socket, nobody watching', True, False, False),
           ('one viewer (tbqwatch)', True, True, False),
           ('one viewer, stopped (SIGSTOP)', True, True, True)]
BASELINE = 1
STOPPED = 3


def make_questions(work):
    """Questions of one length each, their letters varied: the same work for the door, a
    different screen for the viewers every time."""
    letters = random.Random(13)
    def text(length):
        return ''.join(letters.choice('abcdefghijklmnopqrstuvwxyz     ') for _ in range(length)).strip().ljust(length, 'x')
    source = os.path.join(work, 'same.txt')
    with open(source, 'w') as f:
        for i in range(500):
            f.write('%s?\n* %s\n  %s\n  %s\n  %s\n\n' % (text(58), text(24), text(24), text(24), text(24)))
    data = os.path.join(work, 'TBQUOMBL.DAT')
    subprocess.run([QUESTIONS, 'build', source, '-o', data], check=True, stdout=subprocess.DEVNULL)
    return data


class Visit(remote.Visit):
    def __init__(self, console, questions):
        # A directory of its own: the door makes its socket in no directory that others may write to.
        self.socket_dir = tempfile.mkdtemp(prefix='tbq-bench-console-')
        self.socket_path = os.path.join(self.socket_dir, 'tbquombl.sock') if console else 'none'
        super().__init__(env={'TBQ_CONSOLE': self.socket_path}, questions=questions)
        self.sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        self.read_until(b'[y/n] ')
        self.sock.sendall(b'n')
        self.read_until(PROMPT_END)
        self.viewer = None

    def oncpu(self):
        with open('/proc/%d/schedstat' % self.proc.pid) as f:
            return int(f.read().split()[0])

    def wakeups(self):
        """Times the door went to sleep and was woken (its voluntary context switches)."""
        with open('/proc/%d/status' % self.proc.pid) as f:
            return sum(int(l.split()[1]) for l in f if l.startswith('voluntary_ctxt_switches:'))

    def watch(self, cpu, stop):
        """tbqwatch in tmux, on the CPU; stopped with SIGSTOP once it shows the door's screen if told.
        Not the pane's own process: tmux sends SIGCONT to a pane process that stops."""
        session = 'w%d' % self.port
        subprocess.run(TMUX + ['new-session', '-d', '-s', session, '-x', '80', '-y', '25',
                               '%s %s; true' % (WATCH, self.socket_path)], check=True)
        shell = int(subprocess.run(TMUX + ['display', '-p', '-t', session, '#{pane_pid}'],
                                   check=True, capture_output=True, text=True).stdout)
        # Attached once the door's screen is in the pane.
        for _ in range(500):
            pane = subprocess.run(TMUX + ['capture-pane', '-p', '-t', session], capture_output=True, text=True).stdout
            if 'Enter Answer' in pane:
                break
            time.sleep(0.01)
        else:
            raise RuntimeError('tbqwatch showed no screen')
        watcher = int(subprocess.run(['pgrep', '-P', str(shell)], check=True, capture_output=True, text=True).stdout)
        self.viewer = (session, watcher)
        os.sched_setaffinity(watcher, {cpu})
        if stop:
            os.kill(watcher, signal.SIGSTOP)

    def viewer_state(self):
        """The viewer's process state (T: stopped) and the bytes waiting for it in its socket."""
        with open('/proc/%d/stat' % self.viewer[1]) as f:
            state = f.read().rsplit(')', 1)[1].split()[0]
        sockets = subprocess.run(['ss', '-xnp'], capture_output=True, text=True).stdout
        waiting = sum(int(l.split()[2]) for l in sockets.splitlines() if 'pid=%d,' % self.viewer[1] in l)
        return state, waiting

    def recv_stamped(self, size):
        """Bytes and the kernel's receive time of the segment they came in (ns, CLOCK_REALTIME)."""
        data, ancillary, _, _ = self.sock.recvmsg(size, 64)
        if not data:
            raise EOFError('the door hung up; last bytes: %r' % self.buf[-200:])
        stamp = None
        for level, kind, value in ancillary:
            if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                seconds, nanoseconds = struct.unpack('qq', value[:16])
                stamp = seconds * 1_000_000_000 + nanoseconds
        return data, stamp

    def answer(self):
        """One answer: (door: key to judgement, key to the next prompt; caller: key to judgement), in ms."""
        assert not self.buf, 'bytes after the prompt: %r' % self.buf
        self.sock.settimeout(10)
        sent_wall = time.clock_gettime_ns(time.CLOCK_REALTIME)
        sent = time.monotonic_ns()
        self.sock.sendall(KEY)
        # The echo and its blank line, then the judgement's first byte, one byte at a time.
        got = b''
        while not got.endswith(b'\r\n\r\n'):
            data, _ = self.recv_stamped(1)
            got += data
        _, judged_wall = self.recv_stamped(1)
        caller = time.monotonic_ns() - sent
        got = b''
        while not got.endswith(PROMPT_END):
            data, prompt_wall = self.recv_stamped(65536)
            got += data
        return ((judged_wall - sent_wall) / 1e6, (prompt_wall - sent_wall) / 1e6, caller / 1e6)

    def close(self):
        if self.viewer:
            os.kill(self.viewer[1], signal.SIGCONT)
        self.sock.sendall(b'q')
        tail = b''
        try:
            while b'stand by' not in tail:
                tail += self.read_until(b' ')
                if tail.endswith(b'[y/n] '):
                    self.sock.sendall(b'n')
                elif tail.endswith(b'continue '):
                    self.sock.sendall(b'\r')
        except (EOFError, OSError):
            pass
        if self.viewer:
            subprocess.run(TMUX + ['kill-session', '-t', self.viewer[0]], capture_output=True)
        super().close()
        shutil.rmtree(self.socket_dir, ignore_errors=True)


def idlest_cpus(count):
    """The CPUs that were idlest over the last half second, of those this process may use."""
    def idle_ticks():
        with open('/proc/stat') as f:
            return {int(l.split()[0][3:]): int(l.split()[4]) for l in f if l[:3] == 'cpu' and l[3].isdigit()}
    before = idle_ticks(); time.sleep(0.5); after = idle_ticks()
    allowed = os.sched_getaffinity(0)
    return sorted((c for c in after if c in allowed), key=lambda c: before[c] - after[c])[:count]


def one_round(questions, answers):
    """Every configuration's door at once, answered in turns: one answer each, in a rotated order,
    so that whatever else the machine does falls on all of them alike. The doors share one CPU,
    the caller (this process) and the viewer have one each."""
    door_cpu, caller_cpu, viewer_cpu = idlest_cpus(3)
    os.sched_setaffinity(0, {caller_cpu})
    visits = []
    try:
        for _, console, watch, stop in CONFIGS:
            v = Visit(console, questions)
            visits.append(v)
            os.sched_setaffinity(v.proc.pid, {door_cpu})
            if watch:
                v.watch(viewer_cpu, stop)
        turns = [[visits[(n + k) % len(visits)] for k in range(len(visits))] for n in range(len(visits))]
        for n in range(WARMUP):
            for v in turns[n % len(turns)]:
                v.answer()
        start = time.monotonic()
        c0 = [v.oncpu() for v in visits]
        samples = {v: [] for v in visits}
        for n in range(answers):
            for v in turns[n % len(turns)]:
                samples[v].append(v.answer())
        cpu = [(v.oncpu() - c) / 1e6 / answers for v, c in zip(visits, c0)]
        stopped = visits[STOPPED].viewer_state()
        if stopped[0] != 'T':
            raise RuntimeError('the stopped viewer runs: %r' % (stopped,))
        if time.monotonic() - start > LONGEST_RUN_S:
            raise RuntimeError('a round took over %d s: fewer answers' % LONGEST_RUN_S)
    finally:
        for v in visits:
            v.close()
        os.sched_setaffinity(0, ALLOWED_CPUS)
    return [(samples[v], c) for v, c in zip(visits, cpu)], (door_cpu, caller_cpu, viewer_cpu, stopped[1])


def idle(questions, seconds):
    """Wakeups per second of doors waiting at the answer prompt, all configurations at once."""
    visits = [Visit(console, questions) for _, console, _, _ in CONFIGS]
    try:
        for v, (_, _, watch, stop) in zip(visits, CONFIGS):
            if watch:
                v.watch(idlest_cpus(1)[0], stop)
        time.sleep(1)
        # First the context switches alone (a tracer's stops would be counted as switches), then the polls.
        s0 = [v.wakeups() for v in visits]
        time.sleep(seconds)
        s1 = [v.wakeups() for v in visits]
        logs = [tempfile.mktemp(prefix='tbq-bench-strace-') for _ in visits]
        tracers = [subprocess.Popen(['strace', '-c', '-f', '-e', 'trace=ppoll,poll', '-o', log, '-p', str(v.proc.pid)],
                                    stderr=subprocess.DEVNULL) for v, log in zip(visits, logs)]
        time.sleep(seconds)
        for t in tracers:
            t.send_signal(signal.SIGINT)
            t.wait()
        polls = []
        for log in logs:
            with open(log) as f:
                calls = [int(l.split()[3]) for l in f if l.split()[-1:] in (['ppoll'], ['poll'])]
            polls.append(sum(calls))
            os.unlink(log)
    finally:
        for v in visits:
            v.close()
    return [(b - a) / seconds for a, b in zip(s0, s1)], [p / seconds for p in polls]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('build', nargs='?')
    parser.add_argument('--rounds', type=int, default=8)
    parser.add_argument('--answers', type=int, default=400)
    parser.add_argument('--idle', type=float, default=30)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix='tbq-bench-questions-')
    questions = make_questions(work)

    results = {i: [] for i in range(len(CONFIGS))}  # per config: (samples, cpu) per round
    for r in range(args.rounds):
        got, cpus = one_round(questions, args.answers)
        for i, result in enumerate(got):
            results[i].append(result)
        print('round %d of %d: doors on CPU %d, caller on %d, viewers on %d; at the end %d bytes wait in the'
              ' stopped viewer\'s socket' % ((r + 1, args.rounds) + cpus), file=sys.stderr)

    print('%d rounds of %d answers per configuration (after %d warm-up answers each), in turns; load average %s'
          % (args.rounds, args.answers, WARMUP, ' '.join(open('/proc/loadavg').read().split()[:3])))
    print('per configuration: median and p90 over all answers; the rounds\' medians, lowest to highest, and their spread;')
    print('the ratio of each round\'s median to the baseline\'s in the same round (%s): median, lowest to highest'
          % CONFIGS[BASELINE][0])
    for k, title in ((0, 'key to judgement, door side (ms)'), (1, 'key to the next prompt, door side (ms)'),
                     (2, 'key to judgement, caller side (ms)'), (3, 'door CPU per answer (ms)')):
        print(title)
        medians = [[statistics.median(s[k] for s in samples) if k < 3 else cpu for samples, cpu in results[i]]
                   for i in range(len(CONFIGS))]
        for i, (name, *_) in enumerate(CONFIGS):
            pooled = [s[k] for samples, _ in results[i] for s in samples] if k < 3 else medians[i]
            m = medians[i]
            ratios = sorted(a / b for a, b in zip(m, medians[BASELINE]))
            p90 = '%6.3f' % remote.pct(pooled, 0.9) if k < 3 else '     -'
            print('  %-30s median %6.3f  p90 %s   rounds %6.3f-%6.3f (spread %4.1f%%)   ratio %.3f (%.3f-%.3f)'
                  % (name, statistics.median(pooled), p90, min(m), max(m),
                     100 * (max(m) - min(m)) / statistics.median(m), statistics.median(ratios), ratios[0], ratios[-1]))

    if args.idle > 0:
        switches, polls = idle(questions, args.idle)
        print('waiting at the answer prompt, %g s, all four doors at once' % args.idle)
        for (name, *_), s, p in zip(CONFIGS, switches, polls):
            print('  %-30s wakeups %.2f/s (voluntary context switches), ppoll calls %.2f/s' % (name, s, p))
    shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
