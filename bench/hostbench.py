"""What the host benches share: a board whose first answer is always right,
the host started on it, and the CPU and memory of the host and its doors."""
import argparse, asyncio, os, random, re, subprocess, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

ANSWERS = 5  # a short game's answers
WAVE = 10  # callers of one worker that ring at once
PROMPT = b'Enter Answer: [1,2,3,4,<Q>uit to TALLOWBY]? '


def bench_args(doc, *options):
    """A bench's command line: the build directory (build/default unless
    given) and its options, each (flag, type, default, help); --help shows
    the bench's description."""
    parser = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('build', nargs='?', default=os.path.join(ROOT, 'build', 'default'),
                        help='the build directory (default: build/default)')
    for flag, kind, default, words in options:
        if kind is bool:
            parser.add_argument(flag, action='store_true', help=words)
        else:
            parser.add_argument(flag, type=kind, default=default, help=words + ' (default: %(default)s)')
    return parser.parse_args()


def start_host(build, work, nodes, options=()):
    """Builds a question file whose first answer is always right in work and
    starts tbqhost there with that many nodes on a free loopback port (and
    the host's other options), the doors with a ten-minute time-out. Returns
    the process and the port; with --web, the page's port is its web_port."""
    source = os.path.join(work, 'first.txt')
    with open(source, 'w') as f:
        for i in range(60):
            f.write('Which answer is right in question %d?\n* The first\n  The second\n'
                    '  The third\n  The fourth\n\n' % i)
    subprocess.run([os.path.join(build, 'tools', 'questions', 'tbqquestions'), 'build', source,
                    '-o', os.path.join(work, 'TBQUOMBL.DAT')], check=True, stdout=subprocess.DEVNULL)
    host = subprocess.Popen([os.path.join(build, 'tools', 'host', 'tbqhost'), '--listen', '127.0.0.1:0',
                             '--nodes', str(nodes), '--dir', work, '--door', os.path.join(build, 'tbquombl'),
                             *options, '--', '/D600'], stdout=subprocess.PIPE, text=True)
    banner = re.search(r'listening on [^ ,]+:(\d+)(?:, web page on http://.+:(\d+)/)?', host.stdout.readline())
    host.web_port = int(banner.group(2) or 0)
    return host, int(banner.group(1))


def cpu_ns(pids):
    """Nanoseconds on the CPU, from the scheduler's own accounting."""
    total = 0
    for pid in pids:
        try:
            with open('/proc/%d/schedstat' % pid) as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total


def pss_kib(pids):
    """Proportional memory: shared pages counted once in all."""
    total = 0
    for pid in pids:
        try:
            with open('/proc/%d/smaps_rollup' % pid) as f:
                total += sum(int(l.split()[1]) for l in f if l.startswith('Pss:'))
        except OSError:
            pass
    return total


def door_pids(host_pid):
    out = subprocess.run(['pgrep', '-P', str(host_pid)], capture_output=True, text=True).stdout
    return [int(p) for p in out.split()]


class Caller:
    def __init__(self, index, port):
        self.index, self.port = index, port
        self.name = 'Caller %04d' % index
        self.latencies = []
        self.error = None
        self.buf = b''

    async def until(self, *markers, timeout=300):
        end = time.monotonic() + timeout
        while True:
            for marker in markers:
                i = self.buf.find(marker)
                if i >= 0:
                    got, self.buf = self.buf[:i + len(marker)], self.buf[i + len(marker):]
                    return marker, got
            data = await asyncio.wait_for(self.reader.read(65536), max(0.01, end - time.monotonic()))
            if not data:
                raise EOFError('line closed waiting for %r; last bytes %r' % (markers, self.buf[-200:]))
            self.buf += data

    def send(self, data):
        self.writer.write(data)

    async def log_on(self):
        self.reader, self.writer = await asyncio.open_connection('127.0.0.1', self.port)
        await self.until(b'What is your name? ')
        self.send(self.name.encode() + b'\r')
        await self.until(b'[y/n] ')
        self.send(b'n')
        await self.until(b'Your choice: ')

    async def log_on_and_start(self):
        await self.log_on()
        self.send(b'p')
        await self.until(b'Do you want ANSI/GRAPHICS? [y/n] ')
        self.send(b'n')
        await self.until(PROMPT)

    async def play(self, rng):
        for n in range(ANSWERS):
            if n:
                await self.until(PROMPT)
            await asyncio.sleep(rng.uniform(0.2, 1.5))
            key = b'1' if n % 2 == 0 else b'2'
            sent = time.perf_counter()
            self.send(key)
            judgement, _ = await self.until(b'You are right!', b'Sorry, you are wrong!')
            self.latencies.append(time.perf_counter() - sent)
            if (judgement == b'You are right!') != (key == b'1'):
                raise AssertionError('judged %r for key %r' % (judgement, key))
        await self.until(PROMPT)
        self.send(b'q')
        await self.until(b"You are back at the host's menu.")
        await self.until(b'Your choice: ')
        self.send(b'g')
        await self.until(b'Goodbye, ' + self.name.encode())
        self.writer.close()


async def log_on_then_play(callers, pipe, start):
    """One worker's callers: all started (start(caller): logged on) in waves,
    then, when the pipe says so, all playing; each one's error is kept."""
    async def begin(c):
        try:
            await start(c)
        except Exception as e:
            c.error = 'logging on: %s' % e

    for first in range(0, len(callers), WAVE):
        await asyncio.gather(*(begin(c) for c in callers[first:first + WAVE]))
    pipe.send('ready')
    await asyncio.get_running_loop().run_in_executor(None, pipe.recv)

    async def play(c):
        if c.error:
            return
        try:
            await c.play(random.Random(c.index))
        except Exception as e:
            c.error = 'playing: %s' % e

    await asyncio.gather(*(play(c) for c in callers))
