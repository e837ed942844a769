#!/usr/bin/env python3
"""What a viewer on the console socket costs the door, measured.

Runs a remote visit over telnet on loopback (as bench/remote.py does) four
times: without a console socket, with one and nobody watching, with
tbqwatch watching in tmux, and with that tbqwatch stopped (SIGSTOP) so that
it reads nothing. For each it reports:
  - the door's CPU per answer (the judgement and the next question screen),
  - the door's wakeups per second while it waits at the answer prompt
    (context switches over 10 seconds),
  - key to the judgement's first byte over the answers (median, p99).
Usage: bench/console_watch.py [build-dir]
"""
import os, signal, statistics, subprocess, sys, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import remote  # noqa: E402  (its visit: a door on a loopback line, a telnet caller)

ANSWERS = 200
WATCH = os.path.join(remote.BUILD, 'tools', 'watch', 'tbqwatch')
TMUX = ['tmux', '-L', 'tbq-bench-watch-%d' % os.getpid()]


class Visit(remote.Visit):
    def __init__(self, console):
        # A directory of its own: the door makes its socket in no directory that others may write to.
        self.socket_dir = remote.tempfile.mkdtemp(prefix='tbq-bench-console-')
        self.socket_path = os.path.join(self.socket_dir, 'tbquombl.sock') if console else 'none'
        super().__init__(env={'TBQ_CONSOLE': self.socket_path})

    def oncpu(self):
        with open('/proc/%d/schedstat' % self.proc.pid) as f:
            return int(f.read().split()[0])

    def switches(self):
        with open('/proc/%d/status' % self.proc.pid) as f:
            return sum(int(l.split()[1]) for l in f if 'ctxt_switches:' in l)

    def close(self):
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
        super().close()
        remote.shutil.rmtree(self.socket_dir, ignore_errors=True)


def watcher(path):
    subprocess.run(TMUX + ['new-session', '-d', '-s', 'w', '-x', '80', '-y', '25', 'exec %s %s' % (WATCH, path)],
                   check=True)
    time.sleep(0.5)
    return int(subprocess.run(TMUX + ['display', '-p', '-t', 'w', '#{pane_pid}'], check=True,
                              capture_output=True, text=True).stdout)


def measure(name, console, watch, stop):
    v = Visit(console)
    v.read_until(b'[y/n] ')
    pid = watcher(v.socket_path) if watch else None
    if stop:
        os.kill(pid, signal.SIGSTOP)
    v.sock.sendall(b'n')
    v.read_until(b'? ')
    time.sleep(1)
    s0 = v.switches(); time.sleep(10); s1 = v.switches()
    judged = []
    c0 = v.oncpu()
    for i in range(ANSWERS):
        t0 = time.perf_counter()
        v.sock.sendall(b'1234'[i % 4:i % 4 + 1])
        v.read_until(b'\r\n\r\n')
        v.read_until(b'!')
        judged.append((time.perf_counter() - t0) * 1000)
        v.read_until(b'? ')
    cpu = (v.oncpu() - c0) / 1e6 / ANSWERS
    if stop:
        os.kill(pid, signal.SIGCONT)
    v.close()
    if watch:
        subprocess.run(TMUX + ['kill-server'], capture_output=True)
    judged.sort()
    print('%-28s CPU per answer %.3f ms   wakeups at the prompt %.1f/s   key to judgement median %.2f ms, p99 %.2f ms'
          % (name, cpu, (s1 - s0) / 10, statistics.median(judged), judged[int(0.99 * (len(judged) - 1))]))


measure('no console socket', False, False, False)
measure('socket, nobody watching', True, False, False)
measure('one viewer (tbqwatch)', True, True, False)
measure('one viewer, stopped', True, True, True)
