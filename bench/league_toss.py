#!/usr/bin/env python3
"""A month of a large league tossed at its coordinator at once.

Makes a coordinator and BOARDS boards (default 500), each with its key and
a results file of RESULTS visits (default 10,000 each, the whole month, by
CALLERS callers of its own), lets every board's tbqleague pack and sign its
packet, puts all the packets in the coordinator's inbound, and times the
coordinator's one toss of them: the wall time and the most memory it held
(its peak resident set, from wait4()).
Usage: bench/league_toss.py [build-dir] [--boards N] [--results N] [--callers N]
"""
import argparse, os, random, resource, shutil, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def conf(path, address, board, extra=''):
    with open(path, 'w') as f:
        f.write(f'league = BENCH\nboard = {board}\naddress = {address}\ncoordinator = 21:1/1\n'
                'outbound = outb\ninbound = inb\nkey = league.key\ndirectory = door\n' + extra)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('build', nargs='?', default=os.path.join(ROOT, 'build', 'default'))
    parser.add_argument('--boards', type=int, default=500)
    parser.add_argument('--results', type=int, default=10_000)
    parser.add_argument('--callers', type=int, default=50)
    args = parser.parse_args()
    league = os.path.join(args.build, 'tools', 'league', 'tbqleague')
    work = tempfile.mkdtemp(prefix='tbq_league_bench_')
    try:
        hub = os.path.join(work, 'hub')
        for d in ('inb', 'outb', 'door'):
            os.makedirs(os.path.join(hub, d))
        conf(os.path.join(hub, 'league.conf'), '21:1/1', 'Hub')
        hub_key = subprocess.run([league, '--config', os.path.join(hub, 'league.conf'), 'keygen'], check=True,
                                 capture_output=True, text=True).stdout.strip()
        day = time.strftime('%Y-%m-', time.gmtime())
        rng = random.Random(1)
        members = []
        started = time.monotonic()
        for b in range(args.boards):
            address = f'21:2/{b + 1}'
            board = os.path.join(work, f'b{b}')
            for d in ('inb', 'outb', 'door'):
                os.makedirs(os.path.join(board, d))
            conf(os.path.join(board, 'league.conf'), address, f'Board {b}', f'coordinator-key = {hub_key}\n')
            key = subprocess.run([league, '--config', os.path.join(board, 'league.conf'), 'keygen'], check=True,
                                 capture_output=True, text=True).stdout.strip()
            members.append(f'member = {address} {key}\n')
            with open(os.path.join(board, 'door', 'tbqleague.results'), 'w') as results:
                for _ in range(args.results):
                    answers = rng.randint(1, 40)
                    results.write(f'{day}{rng.randint(1, 28):02d}\t{answers}\t{rng.randint(0, answers)}\t'
                                  f'Caller {rng.randrange(args.callers)} of board {b}\n')
            subprocess.run([league, '--config', os.path.join(board, 'league.conf'), 'send'], check=True,
                           capture_output=True)
            outb = os.path.join(board, 'outb')
            for name in os.listdir(outb):
                if name.endswith('.tbq'):
                    shutil.move(os.path.join(outb, name), os.path.join(hub, 'inb', name))
        with open(os.path.join(hub, 'league.conf'), 'a') as f:
            f.writelines(members)
        inbound = sum(os.path.getsize(os.path.join(hub, 'inb', n)) for n in os.listdir(os.path.join(hub, 'inb')))
        print(f'{args.boards} boards, {args.results} results each ({args.boards * args.results} in all, '
              f'{inbound / 1e6:.0f} MB of packets), made in {time.monotonic() - started:.0f} s')

        begin = time.monotonic()
        toss = subprocess.Popen([league, '--config', os.path.join(hub, 'league.conf'), 'toss'],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        _, status, usage = os.wait4(toss.pid, 0)
        seconds = time.monotonic() - begin
        output = toss.stdout.read().strip()
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f'the toss failed: {output}')
        print(output)
        print(f'toss: {seconds:.2f} s, peak resident {usage.ru_maxrss / 1024:.0f} MB '
              f'(goal: under 10 s and 200 MB)')
        state = os.path.getsize(os.path.join(hub, 'door', 'tbqleague.state'))
        print(f'state file {state / 1e6:.1f} MB, {len(os.listdir(os.path.join(hub, "inb")))} entries left in the inbound')
    finally:
        shutil.rmtree(work)


if __name__ == '__main__':
    main()
