#!/usr/bin/env python3
"""Remote play over telnet on loopback, measured.

Starts the door on a loopback listener (COM1) with a drop file for a remote
caller at 38400 bit/s, connects as the caller and reports:
  - start-up to the title's first byte on the socket (median over runs),
  - key to the first byte back and key to the judgement's first byte, over
    200 answers (median, 99th percentile, worst),
  - the door's CPU while it waits at the answer prompt for 10 seconds,
  - the socket writes per question screen (with --strace, counted by strace),
  - the door's peak memory (VmHWM).
Usage: bench/remote.py [build-dir] [--strace]
"""
import os, re, shutil, socket, statistics, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
args = [a for a in sys.argv[1:] if not a.startswith('--')]
BUILD = os.path.abspath(args[0]) if args else os.path.join(ROOT, 'build', 'default')
DOOR = os.path.join(BUILD, 'tbquombl')
USE_STRACE = '--strace' in sys.argv

DROP = ['0', 'Bench Caller', 'Loopback', 'x', '38400', '1', '0', '0', 'x', 'FALSE',
        '20', '0', '0', '120', '0', '0', 'x', 'x', 'TRUE', '38400']

class Visit:
    def __init__(self, strace_log=None, env=None, questions=None):
        self.dir = tempfile.mkdtemp(prefix='tbq-bench-')
        shutil.copy(questions or os.path.join(BUILD, 'data', 'TBQUOMBL.DAT'), os.path.join(self.dir, 'TBQUOMBL.DAT'))
        with open(os.path.join(self.dir, 'TBDOORS.DAT'), 'wb') as f:
            f.write(b''.join(l.encode() + b'\r\n' for l in DROP))
        # The door listens on a port the system picks and says which in its log.
        log = os.path.join(self.dir, 'door.log')
        env = dict(os.environ, TBQ_HEADLESS='1', TBQ_COM1='listen:127.0.0.1:0', TBQ_LOG=log, **(env or {}))
        cmd = [DOOR, '/D600']
        if strace_log:
            cmd = ['strace', '-f', '-e', 'trace=write,sendto,sendmsg', '-o', strace_log] + cmd
        self.proc = subprocess.Popen(cmd, cwd=self.dir, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.sock = None
        for _ in range(5000):
            said = open(log).read() if os.path.exists(log) else ''
            found = re.search(r'listening on 127\.0\.0\.1:(\d+)', said)
            if found:
                self.port = int(found.group(1))
                self.sock = socket.create_connection(('127.0.0.1', self.port))
                break
            time.sleep(0.002)
        self.connected = time.perf_counter()
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b''

    def read_until(self, marker, timeout=10.0):
        end = time.time() + timeout
        while marker not in self.buf:
            self.sock.settimeout(max(0.001, end - time.time()))
            data = self.sock.recv(65536)
            if not data:
                raise EOFError('the door hung up; last bytes: %r' % self.buf[-200:])
            self.buf += data
        i = self.buf.index(marker) + len(marker)
        got, self.buf = self.buf[:i], self.buf[i:]
        return got

    def first_byte(self):
        if self.buf:
            return
        self.sock.settimeout(10)
        data = self.sock.recv(65536)
        if not data:
            raise EOFError('the door hung up')
        self.buf += data

    def door_pid(self):
        if not USE_STRACE:
            return self.proc.pid
        out = subprocess.run(['pgrep', '-f', '^' + DOOR], capture_output=True, text=True).stdout.split()
        return int(out[0])

    def close(self):
        self.sock.close()
        self.proc.wait(timeout=10)
        shutil.rmtree(self.dir, ignore_errors=True)

def pct(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))]

def startup_runs(n=20):
    times = []
    for _ in range(n):
        t0 = time.perf_counter()
        v = Visit()
        v.first_byte()
        times.append((time.perf_counter() - t0) * 1000)
        # Keys typed before a prompt are flushed: answer each prompt when it is there.
        v.read_until(b'[y/n] ')
        v.sock.sendall(b'n')
        v.read_until(b'? ')
        v.sock.sendall(b'q')
        v.read_until(b'stand by')
        v.close()
    return times

def main():
    st = startup_runs()
    print('start-up (process start to the first byte on the socket): median %.1f ms over %d runs' % (statistics.median(st), len(st)))

    log = tempfile.mktemp(prefix='tbq-strace-') if USE_STRACE else None
    v = Visit(log)
    v.read_until(b'[y/n] ')
    v.sock.sendall(b'n')
    v.read_until(b'? ')
    pid = v.door_pid()
    # Waiting at the answer prompt.
    def oncpu():
        with open('/proc/%d/schedstat' % pid) as f:
            return int(f.read().split()[0])
    c0 = oncpu(); time.sleep(10); c1 = oncpu()
    print('waiting at the answer prompt: %.3f%% of one core over 10 s' % ((c1 - c0) / 1e8))

    echo, judged = [], []
    busy0 = oncpu()
    for i in range(200):
        t0 = time.perf_counter()
        v.sock.sendall(b'1234'[i % 4:i % 4 + 1])
        v.first_byte()
        echo.append((time.perf_counter() - t0) * 1000)
        got = v.read_until(b'\r\n\r\n')          # the echo line and its blank line
        v.read_until(b'!')                       # the judgement text
        judged.append((time.perf_counter() - t0) * 1000)
        v.read_until(b'? ')                      # the next prompt
    print('door CPU per answer (judgement and next question screen): %.2f ms' % ((oncpu() - busy0) / 1e6 / 200))
    for name, xs in (('key to the first byte back', echo), ('key to the judgement', judged)):
        print('%s over %d answers: median %.2f ms, p99 %.2f ms, worst %.2f ms' % (name, len(xs), statistics.median(xs), pct(xs, 0.99), max(xs)))
    with open('/proc/%d/status' % pid) as f:
        hwm = [l for l in f if l.startswith('VmHWM')][0].split()[1]
    print('peak memory of the door (VmHWM): %s kB' % hwm)
    # After 20 answers the top ten follows, with its prompt: answer it.
    v.sock.sendall(b'q')
    tail = v.read_until(b' ', timeout=10)
    while b'stand by' not in tail + v.buf:
        if tail.endswith(b'[y/n] '):
            v.sock.sendall(b'n')
        elif tail.endswith(b'continue '):
            v.sock.sendall(b'\r')
        tail += v.read_until(b' ', timeout=10)
    v.close()
    if log:
        # Writes to the socket per answer: everything from one key to the next prompt.
        with open(log) as f:
            sends = [l for l in f if 'sendto(' in l or 'sendmsg(' in l]
        print('socket writes over the visit: %d for 200 answers and the rest (%.1f per answer, judgement and next question screen)' % (len(sends), len(sends) / 200))
        os.unlink(log)

if __name__ == '__main__':
    main()
