#!/usr/bin/env python3
"""Callers playing on a tbqhost flooded with idle connections, and the
host's CPU per caller as the callers grow.

The flood: IDLE idle connections, half of them web connections that send
`GET / HTTP/1.1` and then nothing (each opened again a second after the host
drops it, from 100 loopback addresses), half telnet callers silent at the
name prompt (each holding a node), while PLAYERS callers log on, ask for the
top ten at the host's menu, play a short game of five answers at a caller's
pace, quit and say goodbye. Reported: whether every visit was complete,
the time from a key to its judgement (the door's) and from a key at the
host's menu to the menu again (the host's own prompt), and how many web
connections the host dropped meanwhile.

The scale: for each count in SCALE, a fresh host with that many callers,
who all log on and start the game, then play it through as above; the
host's own CPU (from /proc/<pid>/schedstat, the doors not counted) per
caller, while they log on and start the door, and while they play, come
back to the menu and leave. While they play the host has little to do
(the doors have the sockets), so that part is mostly the cost of a
wake-up, which more callers at once share.

With --hold the host's bounds on web connections are raised to hold all
of them (each until its request's time limit, 10 seconds), so that all
10,000 are there at once; by default the bounds (512 in all, 32 from one
address) drop the oldest as new ones come, and the flood turns over.

The descriptor limit is raised to the hard limit; the host needs about two
descriptors per idle caller and three per player.
"""
import asyncio, multiprocessing, os, re, resource, shutil, statistics, sys, tempfile, time

from hostbench import ANSWERS, PROMPT, Caller, bench_args, cpu_ns, log_on_then_play, start_host

ARGS = bench_args(__doc__, ('--idle', int, 10000, 'idle connections'), ('--players', int, 100, 'callers playing'),
                  ('--scale', str, '10,1000,5000', 'the caller counts of the scale, "" for none'),
                  ('--hold', bool, False, 'bounds raised to hold every idle web connection'))
BUILD, IDLE, PLAYERS, HOLD = ARGS.build, ARGS.idle, ARGS.players, ARGS.hold
SCALE = [int(n) for n in ARGS.scale.split(',') if n]
WORKERS = 8
WEB_ADDRESSES = 100


def raise_descriptor_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return hard


def report(what, values):
    values = sorted(values)
    if not values:
        return 'no %s' % what
    return '%s (%d): median %.2f ms, p99 %.2f ms, worst %.2f ms' % (
        what, len(values), statistics.median(values) * 1e3, values[int(len(values) * 0.99)] * 1e3, values[-1] * 1e3)


class Player(Caller):
    """A caller who first asks for the top ten at the host's menu, timing
    each key there, and then plays."""

    async def play(self, rng):
        self.menu_times = []
        for _ in range(3):
            await asyncio.sleep(rng.uniform(0.2, 1.0))
            sent = time.perf_counter()
            self.send(b't')
            await self.until(b'Your choice: ')
            self.menu_times.append(time.perf_counter() - sent)
        self.send(b'p')
        await self.until(b'Do you want ANSI/GRAPHICS? [y/n] ')
        self.send(b'n')
        await self.until(PROMPT)
        await super().play(rng)


async def hold_telnet(port, count, ready):
    """Silent callers at the name prompt, held until cancelled."""
    conns = []
    for first in range(0, count, 50):
        for _ in range(first, min(count, first + 50)):
            reader, writer = await asyncio.open_connection('127.0.0.1', port)
            conns.append((reader, writer))
        for reader, _ in conns[first:]:
            seen = b''
            while b'What is your name? ' not in seen and b'busy' not in seen:
                seen += await reader.read(4096)
    ready.set()
    await asyncio.Event().wait()


async def flood_web(port, count, worker, stats):
    """Idle web connections, each opened again a second after the host drops it."""
    async def one(index):
        address = '127.0.%d.%d' % (1 + (index % WEB_ADDRESSES) // 250, 2 + (index % WEB_ADDRESSES) % 250)
        while True:
            try:
                reader, writer = await asyncio.open_connection('127.0.0.1', port, local_addr=(address, 0))
                writer.write(b'GET / HTTP/1.1\r\n')
                stats['opened'] += 1
                while await reader.read(4096):
                    pass
                stats['dropped'] += 1
                writer.close()
            except OSError:
                stats['failed'] += 1
            await asyncio.sleep(1)
    await asyncio.gather(*(one(worker + WORKERS * i) for i in range(count)))


async def flood_worker(port, web_port, telnet, web, worker, pipe):
    ready = asyncio.Event()
    stats = {'opened': 0, 'dropped': 0, 'failed': 0}
    tasks = [asyncio.ensure_future(hold_telnet(port, telnet, ready)),
             asyncio.ensure_future(flood_web(web_port, web, worker, stats))]
    await ready.wait()
    await asyncio.sleep(2)  # the web flood under way
    pipe.send('ready')
    await asyncio.get_running_loop().run_in_executor(None, pipe.recv)
    for task in tasks:
        task.cancel()
    pipe.send(stats)


def flood_process(*arguments):
    asyncio.run(flood_worker(*arguments))


async def players_play(indices, port, flooded, pipe):
    """Players of the flood log on to the menu; callers of the scale log on
    and start the game. Then, when told, they all play."""
    cls = Player if flooded else Caller
    callers = [cls(i, port) for i in indices]
    await log_on_then_play(callers, pipe, cls.log_on if flooded else cls.log_on_and_start)
    pipe.send([(c.name, c.error, c.latencies, list(getattr(c, 'menu_times', ()))) for c in callers])


def players_process(*arguments):
    asyncio.run(players_play(*arguments))


def start_workers(target, argument_lists):
    pipes, procs = [], []
    for arguments in argument_lists:
        ours, theirs = multiprocessing.Pipe()
        proc = multiprocessing.Process(target=target, args=(*arguments, theirs))
        proc.start()
        pipes.append(ours)
        procs.append(proc)
    return pipes, procs


def visits(work):
    with open(os.path.join(work, 'tbqhost.log')) as f:
        lines = [l for l in f.read().splitlines() if l.startswith('visit ')]
    complete = sum(bool(re.search(r' exit=0 answers=%d( |$)' % ANSWERS, l)) for l in lines)
    return len(lines), complete


def flood():
    work = tempfile.mkdtemp(prefix='tbq-flood-')
    telnet, web = IDLE // 2, IDLE - IDLE // 2
    try:
        bounds = ['--web-connections', str(web), '--web-connections-per-address', str(web)] if HOLD else []
        host, port = start_host(BUILD, work, telnet + PLAYERS, ['--web', '127.0.0.1:0', *bounds])
        t0 = time.perf_counter()
        flood_pipes, flood_procs = start_workers(flood_process, [
            (port, host.web_port, telnet // WORKERS + (w < telnet % WORKERS), web // WORKERS + (w < web % WORKERS), w)
            for w in range(WORKERS)])
        for pipe in flood_pipes:
            pipe.recv()
        print('flood: %d telnet callers silent at the name prompt and %d idle web connections, up after %.1f s'
              % (telnet, web, time.perf_counter() - t0))
        pipes, procs = start_workers(players_process, [
            (range(w, PLAYERS, WORKERS), port, True) for w in range(WORKERS)])
        for pipe in pipes:
            pipe.recv()
        before = cpu_ns([host.pid])
        t1 = time.perf_counter()
        for pipe in pipes:
            pipe.send('go')
        results = [r for pipe in pipes for r in pipe.recv()]
        played = time.perf_counter() - t1
        host_cpu = (cpu_ns([host.pid]) - before) / 1e9
        for pipe in flood_pipes:
            pipe.send('stop')
        stats = [pipe.recv() for pipe in flood_pipes]
        for proc in procs + flood_procs:
            proc.join()
        host.terminate()
        code = host.wait()
        logged, complete = visits(work)
        errors = [name + ': ' + error for name, error, _, _ in results if error]
        print('players: %d; errors: %d%s' % (PLAYERS, len(errors), ''.join('\n  ' + e for e in errors[:10])))
        print('visits logged: %d, complete (exit 0, all %d answers): %d' % (logged, ANSWERS, complete))
        print(report('key to judgement', [x for _, _, times, _ in results for x in times]))
        print(report('key at the host\'s menu to the menu again', [x for _, _, _, times in results for x in times]))
        print('web connections opened: %d, dropped by the host: %d, failed to open: %d'
              % tuple(sum(s[k] for s in stats) for k in ('opened', 'dropped', 'failed')))
        print('the host\'s CPU while they played (%.1f s): %.1f%% of one core; on SIGTERM: exit code %d'
              % (played, host_cpu / played * 100, code))
        return not errors and complete == PLAYERS and code == 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


def scale(callers):
    work = tempfile.mkdtemp(prefix='tbq-scale-')
    try:
        host, port = start_host(BUILD, work, callers)
        before = cpu_ns([host.pid])
        t0 = time.perf_counter()
        pipes, procs = start_workers(players_process, [
            (range(w, callers, WORKERS), port, False) for w in range(WORKERS)])
        for pipe in pipes:
            pipe.recv()
        ramp, logon = time.perf_counter() - t0, cpu_ns([host.pid]) - before
        time.sleep(2)
        before = cpu_ns([host.pid])
        for pipe in pipes:
            pipe.send('go')
        results = [r for pipe in pipes for r in pipe.recv()]
        play = cpu_ns([host.pid]) - before
        for proc in procs:
            proc.join()
        host.terminate()
        code = host.wait()
        logged, complete = visits(work)
        errors = sum(1 for _, error, _, _ in results if error)
        print('%5d callers: host CPU per caller %6.1f us in all: %6.1f us logging on and starting the game '
              '(all at its first prompt after %.1f s), %6.1f us playing it and leaving; '
              'complete visits %d, errors %d, exit code %d'
              % (callers, (logon + play) / callers / 1e3, logon / callers / 1e3, ramp, play / callers / 1e3,
                 complete, errors, code))
        return (logon + play) / callers, not errors and complete == callers and code == 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    print('descriptor limit %d; load average %.1f %.1f %.1f' % (raise_descriptor_limit(), *os.getloadavg()))
    ok = flood() if IDLE else True
    per_caller = []
    for callers in SCALE:
        cost, fine = scale(callers)
        per_caller.append(cost)
        ok = ok and fine
    if per_caller:
        spread = max(per_caller) / min(per_caller)
        print('host CPU per caller in all: the largest is %.2fx the smallest' % spread)
    print('load average %.1f %.1f %.1f' % os.getloadavg())
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
