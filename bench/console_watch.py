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
Usage: bench/console_watch.py [build-dir] [--answers N]
"""
import os, shutil, signal, socket, statistics, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
args = sys.argv[1:]
ANSWERS = int(args[args.index('--answers') + 1]) if '--answers' in args else 200
args = [a for i, a in enumerate(args) if not a.startswith('--') and (i == 0 or args[i - 1] != '--answers')]
BUILD = os.path.abspath(args[0]) if args else os.path.join(ROOT, 'build', 'default')
DOOR = os.path.join(BUILD, 'tbquombl')
WATCH = os.path.join(BUILD, 'tools', 'watch', 'tbqwatch')
TMUX = ['tmux', '-L', 'tbq-bench-watch-%d' % os.getpid()]

DROP = ['0', 'Bench Caller', 'Loopback', 'x', '38400', '1', '0', '0', 'x', 'FALSE',
        '20', '0', '0', '120', '0', '0', 'x', 'x', 'TRUE', '38400']


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class Visit:
    def __init__(self, console):
        self.dir = tempfile.mkdtemp(prefix='tbq-bench-')
        shutil.copy(os.path.join(BUILD, 'data', 'TBQUOMBL.DAT'), self.dir)
        with open(os.path.join(self.dir, 'TBDOORS.DAT'), 'wb') as f:
            f.write(b''.join(l.encode() + b'\r\n' for l in DROP))
        self.socket_path = os.path.join(self.dir, 'console.sock') if console else 'none'
        port = free_port()
        env = dict(os.environ, TBQ_HEADLESS='1', TBQ_COM1='listen:127.0.0.1:%d' % port, TBQ_CONSOLE=self.socket_path)
        self.proc = subprocess.Popen([DOOR, '/D600'], cwd=self.dir, env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(500):
            try:
                self.sock = socket.create_connection(('127.0.0.1', port))
                break
            except OSError:
                time.sleep(0.002)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b''

    def read_until(self, marker, timeout=10.0):
        end = time.time() + timeout
        while marker not in self.buf:
            self.sock.settimeout(max(0.001, end - time.time()))
            data = self.sock.recv(65536)
            if not data:
                raise EOFError('the door hung up')
            self.buf += data
        i = self.buf.index(marker) + len(marker)
        got, self.buf = self.buf[:i], self.buf[i:]
        return got

    def oncpu(self):
        with open('/proc/%d/schedstat' % self.proc.pid) as f:
            return int(f.read().split()[0])

    def switches(self):
        with open('/proc/%d/status' % self.proc.pid) as f:
            return sum(int(l.split()[1]) for l in f if l.endswith('ctxt_switches\n') or 'ctxt_switches:' in l)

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
        except (EOFError, socket.timeout):
            pass
        self.sock.close()
        self.proc.wait(timeout=10)
        shutil.rmtree(self.dir, ignore_errors=True)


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
