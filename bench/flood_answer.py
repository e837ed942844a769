#!/usr/bin/env python3
"""A caller's flood before an answer, over telnet on loopback, measured.

Starts the door on a loopback line (as bench/remote.py does), and at each of
five answer prompts sends a mebibyte of keys the prompt does not take, then
the answer. Reported for each: the time from the flood's first byte to the
judgement's text. The door takes the flood through its receive ring with
flow control, so this is how fast the machine moves a caller's bytes.
Usage: bench/flood_answer.py [build-dir]
"""
import os, statistics, sys, threading, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import remote  # noqa: E402

FLOOD = 1 << 20
ROUNDS = 5


def main():
    v = remote.Visit()
    v.read_until(b'[y/n] ')
    v.sock.sendall(b'n')
    v.read_until(b'? ')
    seconds = []
    for i in range(ROUNDS):
        t0 = time.perf_counter()
        sender = threading.Thread(target=v.sock.sendall, args=(b'x' * FLOOD + b'1',))
        sender.start()
        v.read_until(b'!', timeout=120)
        seconds.append(time.perf_counter() - t0)
        sender.join()
        v.read_until(b'? ')
    print('a mebibyte before the answer, flood to judgement over %d answers: median %.2f s, worst %.2f s'
          % (ROUNDS, statistics.median(seconds), max(seconds)))
    v.sock.sendall(b'q')
    v.read_until(b'stand by', timeout=30)
    v.close()


if __name__ == '__main__':
    main()
