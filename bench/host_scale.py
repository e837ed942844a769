#!/usr/bin/env python3
"""Thirty-two telnet callers at once on the stand-in BBS, measured.

Starts tbqhost with 36 nodes on loopback and the real door, on a question
file whose first answer is always right, so that each caller's score is
known. Thirty-two scripted callers log on, play twenty answers each (caller
i gets i mod 21 right) and quit; four more drop their line at the menu, in
the quiz, at the door's review and during the bulletin. Reported:
  - whether every visit ended with exit code 0, every caller saw only its
    own scores, and the final list holds exactly the best ten,
  - the CPU of the host and all doors together while all 32 callers wait
    at the answer prompt (from /proc/<pid>/schedstat, over 5 seconds),
  - key to judgement over all answers (median, 99th percentile, worst),
  - that every node, the dropped ones too, is free again afterwards.
"""
import os, re, shutil, socket, statistics, sys, tempfile, threading, time

from hostbench import bench_args, cpu_ns, door_pids, start_host

BUILD = bench_args(__doc__).build
PLAYERS, DROPPERS, ANSWERS = 32, 4, 20


class Line:
    """A caller's socket with a reading buffer (telnet commands left in: the
    texts looked for are plain)."""

    def __init__(self, port):
        self.sock = socket.create_connection(('127.0.0.1', port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b''

    def until(self, *markers, timeout=120.0):
        end = time.time() + timeout
        while True:
            for marker in markers:
                if marker in self.buf:
                    i = self.buf.index(marker) + len(marker)
                    got, self.buf = self.buf[:i], self.buf[i:]
                    return marker, got
            self.sock.settimeout(max(0.01, end - time.time()))
            data = self.sock.recv(65536)
            if not data:
                raise EOFError('line closed waiting for %r; last bytes %r' % (markers, self.buf[-200:]))
            self.buf += data

    def send(self, data):
        self.sock.sendall(data)

    def logon(self, name):
        self.until(b'What is your name? ')
        self.send(name.encode() + b'\r')
        self.until(b'[y/n] ')
        self.send(b'n')
        self.until(b'Your choice: ')


class Player(threading.Thread):
    def __init__(self, index, port, at_prompt, go_on):
        super().__init__()
        self.index, self.port, self.at_prompt, self.go_on = index, port, at_prompt, go_on
        self.name = 'Caller %02d' % index
        self.right = index % 21
        self.latencies, self.error, self.entered = [], None, False

    def run(self):
        try:
            self.play()
        except Exception as e:  # reported by the main thread
            self.error = '%s: %s' % (self.name, e)
            self.at_prompt.set()

    def play(self):
        line = Line(self.port)
        line.logon(self.name)
        line.send(b'p')
        line.until(b'Do you want ANSI/GRAPHICS? [y/n] ')
        line.send(b'n')
        right = wrong = 0
        for n in range(ANSWERS + 1):
            _, screen = line.until(b'Enter Answer: [1,2,3,4,<Q>uit to TALLOWBY]? ')
            # The score before each question is this caller's own.
            score = re.findall(rb'RIGHT: (\d+) +WRONG: (\d+)', screen)
            if not score or (int(score[-1][0]), int(score[-1][1])) != (right, wrong):
                raise AssertionError('saw score %r, expected %d/%d' % (score[-1:], right, wrong))
            if n == 0:
                self.at_prompt.set()
                self.go_on.wait()
            if n == ANSWERS:
                line.send(b'q')
                break
            key = b'1' if n < self.right else b'2'
            sent = time.perf_counter()
            line.send(key)
            judgement, _ = line.until(b'You are right!', b'Sorry, you are wrong!')
            self.latencies.append(time.perf_counter() - sent)
            if (judgement == b'You are right!') != (key == b'1'):
                raise AssertionError('judged %r for key %r' % (judgement, key))
            right, wrong = (right + 1, wrong) if key == b'1' else (right, wrong + 1)
        marker, _ = line.until(b'Press your ENTER key to continue ', b'Do you want ANSI/GRAPHICS? [y/n] ')
        self.entered = marker.startswith(b'Press')
        line.send(b'\r')
        line.until(b"You are back at the host's menu.")
        line.until(b'Your choice: ')
        line.send(b'g')
        line.until(b'Goodbye, ' + self.name.encode())


def dropper(port, stage):
    line = Line(port)
    line.logon('Dropper %s' % stage)
    if stage in ('quiz', 'review'):
        line.send(b'p')
        line.until(b'Do you want ANSI/GRAPHICS? [y/n] ')
        if stage == 'quiz':
            line.send(b'n')
            line.until(b'Enter Answer:')
    elif stage == 'bulletin':
        line.send(b't')
    line.sock.close()


def main():
    work = tempfile.mkdtemp(prefix='tbq-scale-')
    try:
        host, port = start_host(BUILD, work, PLAYERS + DROPPERS)
        started = time.perf_counter()

        at_prompt = [threading.Event() for _ in range(PLAYERS)]
        go_on = threading.Event()
        players = [Player(i, port, at_prompt[i], go_on) for i in range(PLAYERS)]
        for p in players:
            p.start()
        droppers = [threading.Thread(target=dropper, args=(port, s)) for s in ('menu', 'quiz', 'review', 'bulletin')]
        for d in droppers:
            d.start()
        for e in at_prompt:
            e.wait()
        errors = [p.error for p in players if p.error]
        time.sleep(1)  # the doors settle into their wait
        pids = [host.pid] + door_pids(host.pid)
        before = cpu_ns(pids)
        time.sleep(5)
        used = cpu_ns(pids) - before
        go_on.set()
        for p in players + droppers:
            p.join()
        elapsed = time.perf_counter() - started
        errors += [p.error for p in players if p.error]

        # The dropped nodes are served again once their doors have noticed
        # (at the review prompt that takes the prompt's 45 seconds).
        log_path = os.path.join(work, 'tbqhost.log')
        for _ in range(600):
            with open(log_path) as f:
                if sum(l.startswith('call ') for l in f.read().splitlines()) >= PLAYERS + DROPPERS:
                    break
            time.sleep(0.1)
        lines = [Line(port) for _ in range(PLAYERS + DROPPERS)]
        served_again = all(b'node' in line.until(b'What is your name? ')[1] for line in lines)
        host.terminate()
        host.wait()

        with open(log_path) as f:
            log = f.read().splitlines()
        visits = [l for l in log if l.startswith('visit ')]
        player_visits = [l for l in visits if 'caller="Caller ' in l]
        all_zero = len(player_visits) == PLAYERS and all(' exit=0' in l for l in visits)
        # Each player's visit is logged with its twenty answers.
        all_answers = all(re.search(r' answers=%d( |$)' % ANSWERS, l) for l in player_visits)
        dropped = [l for l in log if l.startswith('call ') and 'Dropper' in l]

        with open(os.path.join(work, 'TBQUOMBL.BBS'), 'rb') as f:
            listed = [(int(l[:3]), l[5:35].lstrip(b'.').decode()) for l in f.read().split(b'\r\n')[2:12]]
        percent = {p.name.upper(): p.right * 100 // ANSWERS for p in players}
        best = sorted(percent.values(), reverse=True)[:10]
        list_right = sorted(p for p, _ in listed) == sorted(best) and all(
            percent.get(name) == p for p, name in listed) and all(
            name in {n for _, n in listed} for name, p in percent.items() if p > best[-1])

        lat = sorted(x for p in players for x in p.latencies)
        print('callers: %d playing %d answers each, %d dropping; %.1f s in all' % (PLAYERS, ANSWERS, DROPPERS, elapsed))
        print('errors: %s' % ('none' if not errors else '; '.join(errors)))
        print('every visit ended with exit code 0: %s (%d visits logged)' % (all_zero, len(visits)))
        print('every player visit logged with its 20 answers: %s' % all_answers)
        print('final list is the best ten: %s (%s)' % (list_right, ', '.join('%d%%' % p for p, _ in listed)))
        print('dropped callers logged: %d; all %d nodes free again: %s' % (len(dropped), PLAYERS + DROPPERS, served_again))
        print('CPU while all %d wait at the answer prompt: %.2f%% of one core (host and %d doors, 5 s)'
              % (PLAYERS, used / 5e7, len(pids) - 1))
        print('key to judgement over %d answers: median %.2f ms, p99 %.2f ms, worst %.2f ms'
              % (len(lat), statistics.median(lat) * 1e3, lat[int(len(lat) * 0.99)] * 1e3, lat[-1] * 1e3))
        ok = not errors and all_zero and list_right and served_again and len(dropped) == DROPPERS
        return 0 if ok else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
