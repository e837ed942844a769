#!/usr/bin/env python3
"""One caller who sends keys and never reads, against the stand-in BBS.

Starts tbqhost with one node on loopback and the real door, logs a caller
on, and sends two million "t" keys (each asks for the bulletin and the
menu) without reading a byte. Reported: how many keys the line took, the
host's resident memory before and after, and how the host's log says the
call ended.
"""
import os, re, shutil, socket, subprocess, tempfile, time

from hostbench import bench_args

BUILD = bench_args(__doc__).build
KEYS = 2_000_000


def resident_kib(pid):
    with open(f'/proc/{pid}/status') as status:
        for line in status:
            if line.startswith('VmRSS:'):
                return int(line.split()[1])
    return 0


def main():
    board = tempfile.mkdtemp(prefix='tbq_flood_')
    shutil.copy(os.path.join(BUILD, 'data', 'TBQUOMBL.DAT'), board)
    host = subprocess.Popen([os.path.join(BUILD, 'tools', 'host', 'tbqhost'), '--listen', '127.0.0.1:0',
                             '--dir', board, '--nodes', '1', '--idle', '20',
                             '--door', os.path.join(BUILD, 'tbquombl')], stdout=subprocess.PIPE, text=True)
    try:
        port = int(re.search(r':(\d+)\s*$', host.stdout.readline()).group(1))
        line = socket.create_connection(('127.0.0.1', port))
        for answer in (b'Flood\r', b'n'):
            time.sleep(0.3)
            line.recv(65536)
            line.sendall(answer)
        time.sleep(0.3)
        line.recv(65536)
        before = resident_kib(host.pid)
        line.setblocking(False)
        sent, keys, end = 0, b't' * 65536, time.time() + 10
        while time.time() < end and sent < KEYS:
            try:
                sent += line.send(keys[:min(len(keys), KEYS - sent)])
            except BlockingIOError:
                time.sleep(0.05)
        time.sleep(1)
        after = resident_kib(host.pid)
        deadline = time.time() + 30
        ending = ''
        while time.time() < deadline and not ending:
            log = open(os.path.join(board, 'tbqhost.log')).read()
            ending = next((l for l in log.splitlines() if l.startswith('call ')), '')
            time.sleep(0.2)
        print(f'keys the line took: {sent} of {KEYS}')
        print(f'host resident memory: {before} KiB before, {after} KiB after')
        print(f'log: {ending or "(no end of call within 30 s)"}')
    finally:
        host.terminate()
        host.wait()
        shutil.rmtree(board, ignore_errors=True)


if __name__ == '__main__':
    main()
