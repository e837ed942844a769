#!/usr/bin/env python3
"""A thousand telnet callers at once on one tbqhost, measured.

Starts tbqhost with as many nodes as callers on loopback and the real door,
on a question file whose first answer is always right. The callers log on
in waves and start the game; once all of them wait at the first answer
prompt the bench measures, over 65 seconds (a waiting door wakes at least
once a minute):
  - the CPU of the host and all doors together (from /proc/<pid>/schedstat),
  - the proportional memory (PSS, /proc/<pid>/smaps_rollup) of them all.
Then every caller plays a short game at a caller's pace (ANSWERS answers,
each after a pause of 0.2 to 1.5 seconds), quits and says goodbye; from
each key to its judgement is timed. Reported: every visit's exit code (from
the host's log), the time from a key to its judgement (median, 99th
percentile, worst), the CPU and memory above, and whether the host ended
cleanly on SIGTERM.
"""
import asyncio, collections, multiprocessing, os, re, shutil, statistics, sys, tempfile, time

from hostbench import ANSWERS, Caller, bench_args, cpu_ns, door_pids, log_on_then_play, pss_kib, start_host

ARGS = bench_args(__doc__, ('--callers', int, 1000, 'callers at once'))
BUILD, CALLERS = ARGS.build, ARGS.callers
WORKERS = 8
# Longer than the longest sleep of a waiting door, so each wakes inside it.
IDLE_SECONDS = 65


async def worker_calls(indices, port, pipe):
    """One worker's callers: all on at the first prompt, then (when told)
    all playing; back go each caller's error and answer times."""
    callers = [Caller(i, port) for i in indices]
    await log_on_then_play(callers, pipe, Caller.log_on_and_start)
    pipe.send([(c.name, c.error, c.latencies) for c in callers])


def worker(indices, port, pipe):
    asyncio.run(worker_calls(indices, port, pipe))


def run(port, host):
    """The callers in WORKERS processes, so that the bench's own client is
    not what a key waits for."""
    pipes, workers = [], []
    t0 = time.perf_counter()
    for w in range(WORKERS):
        ours, theirs = multiprocessing.Pipe()
        proc = multiprocessing.Process(target=worker, args=(range(w, CALLERS, WORKERS), port, theirs))
        proc.start()
        pipes.append(ours)
        workers.append(proc)
    for pipe in pipes:
        pipe.recv()
    ramp = time.perf_counter() - t0
    time.sleep(2)  # the doors settle into their wait
    pids = [host.pid] + door_pids(host.pid)
    memory = pss_kib(pids)
    before = cpu_ns(pids)
    time.sleep(IDLE_SECONDS)
    idle = (cpu_ns(pids) - before) / (IDLE_SECONDS * 1e9) * 100
    t1 = time.perf_counter()
    for pipe in pipes:
        pipe.send('go')
    results = [r for pipe in pipes for r in pipe.recv()]
    for proc in workers:
        proc.join()
    return results, ramp, len(pids) - 1, memory, idle, time.perf_counter() - t1


def main():
    work = tempfile.mkdtemp(prefix='tbq-thousand-')
    try:
        host, port = start_host(BUILD, work, CALLERS)
        results, ramp, doors, memory, idle, played = run(port, host)
        host.terminate()
        host_code = host.wait()

        with open(os.path.join(work, 'tbqhost.log')) as f:
            log = f.read().splitlines()
        visits = [l for l in log if l.startswith('visit ')]
        codes = collections.Counter(re.search(r' exit=(\d+)', l).group(1) for l in visits)
        whole = sum(bool(re.search(r' answers=%d( |$)' % ANSWERS, l)) for l in visits)
        errors = [name + ': ' + error for name, error, _ in results if error]
        lat = [x for _, _, times in results for x in times]
        print('callers: %d, on at the first prompt after %.1f s, games played in %.1f s' % (CALLERS, ramp, played))
        print('errors: %d%s' % (len(errors), ''.join('\n  ' + e for e in errors[:10])))
        print('visits logged: %d; exit codes: %s; with all %d answers: %d'
              % (len(visits), ', '.join('%s: %d' % kv for kv in sorted(codes.items())), ANSWERS, whole))
        print('CPU while all %d wait at the answer prompt: %.3f%% of one core (host and %d doors, %d s)'
              % (CALLERS, idle, doors, IDLE_SECONDS))
        print('memory of the host and %d doors (PSS): %.0f MiB in all, %.0f KiB a door' % (doors, memory / 1024, memory / max(1, doors + 1)))
        def report(what, values):
            values = sorted(values)
            if values:
                print('key to judgement, %s (%d): median %.2f ms, p99 %.2f ms, worst %.2f ms'
                      % (what, len(values), statistics.median(values) * 1e3, values[int(len(values) * 0.99)] * 1e3,
                         values[-1] * 1e3))
        report('all answers', lat)
        report('first answers, after the quiet wait', [times[0] for _, _, times in results if times])
        report('later answers', [x for _, _, times in results for x in times[1:]])
        print('the host on SIGTERM: exit code %d' % host_code)
        ok = not errors and len(visits) == CALLERS and codes == {'0': CALLERS} and host_code == 0
        return 0 if ok else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
