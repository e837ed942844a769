#!/usr/bin/python3
# Idle connections to tbqhost's web page (a request begun and never ended)
# are bounded per address and in all: each one beyond a bound drops the
# oldest, and a telnet caller meanwhile logs on, plays and leaves as if
# they were not there. The clients come from several loopback addresses.
# Arguments: the door binary, the build directory, the source directory.
import os
import select
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webhost import fail, start  # noqa: E402

PER_ADDRESS, IN_ALL = 20, 30
host = start(nodes=2, options=['--web-connections', str(IN_ALL), '--web-connections-per-address', str(PER_ADDRESS)])


def idle_from(address, count):
    opened = []
    for _ in range(count):
        conn = socket.socket()
        conn.bind((address, 0))
        conn.connect(('127.0.0.1', host.web_port))
        conn.sendall(b'GET / HTTP/1.1\r\n')
        opened.append(conn)
        time.sleep(0.01)  # in the order they came
    return opened


# Which of the connections the host has closed, once it has settled.
def closed(conns):
    time.sleep(1)
    ended = set()
    for i, conn in enumerate(conns):
        # Past the time limit the host answers 408 first.
        while select.select([conn], [], [], 0)[0]:
            if conn.recv(4096) == b'':
                ended.add(i)
                break
    return ended


first = idle_from('127.0.0.2', PER_ADDRESS + 5)
if closed(first) != set(range(5)):
    fail(f'{PER_ADDRESS + 5} idle from one address: closed {sorted(closed(first))}, not the 5 oldest')
second = idle_from('127.0.0.3', PER_ADDRESS)
gone = closed(first)
# 40 open, 30 allowed in all: the 10 oldest go, all from the first address.
if gone != set(range(5 + 10)) or closed(second):
    fail(f'beyond {IN_ALL} in all: closed {sorted(gone)} of the first address and {sorted(closed(second))} of the second')

# A telnet caller is served meanwhile: greeted, at the menu, and let go.
with socket.create_connection(('127.0.0.1', host.telnet_port), timeout=20) as caller:
    seen = b''

    def until(text):
        global seen
        while text not in seen:
            chunk = caller.recv(4096)
            if not chunk:
                fail(f'the telnet caller was hung up on waiting for {text!r}: {seen[-200:]!r}')
            seen += chunk

    until(b'What is your name? ')
    caller.sendall(b'Tess\r')
    until(b'[y/n] ')
    caller.sendall(b'n')
    until(b'Your choice: ')
    caller.sendall(b'g')
    until(b'Goodbye, Tess')
host.wait_log(r'^call node=1 caller="Tess" .* ended=goodbye$')

# The idle ones still held end at the time limit for a request's head.
time.sleep(11)
if len(closed(first)) != len(first) or len(closed(second)) != len(second):
    fail('idle connections outlived the time for a request\'s head')
for conn in first + second:
    conn.close()
host.close()
