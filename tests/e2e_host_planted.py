#!/usr/bin/python3
# tbqhost as a process of its own while someone who can write its board
# plants a FIFO and a link to /dev/zero as its settings and its user file:
# a start on them stops at once with the file's name; a reload (SIGHUP) on
# them keeps the settings in force and says why, the host greets the next
# caller, and SIGTERM still stops it.
# Arguments: the door binary, the build directory, the source directory.
import atexit
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

host = os.path.join(sys.argv[2], 'tools/host/tbqhost')
board = tempfile.mkdtemp()
atexit.register(shutil.rmtree, board, True)
conf, users = os.path.join(board, 'tbqhost.conf'), os.path.join(board, 'users.txt')
with open(os.path.join(board, 'TBQUOMBL.DAT'), 'wb') as questions:
    questions.write(b'q' * 247)


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def write_settings():
    for path in (conf, users):
        if os.path.lexists(path):
            os.remove(path)
    with open(conf, 'w') as out:
        out.write(f'listen = 127.0.0.1:0\ndir = {board}\ndoor = /bin/false\nnodes = 2\n')
    with open(users, 'w') as out:
        out.write('Ann,50,45\n')


def plant(path, kind):
    os.remove(path)
    if kind == 'fifo':
        os.mkfifo(path)
    else:
        os.symlink('/dev/zero', path)


def start():
    out = tempfile.TemporaryFile('w+')
    process = subprocess.Popen([host, '--config', conf], stdout=out, stderr=subprocess.STDOUT)
    return process, out


def said(out):
    out.seek(0)
    return out.read()


def greeted(port):
    with socket.create_connection(('127.0.0.1', port), timeout=10) as caller:
        seen = b''
        while b'What is your name? ' not in seen:
            chunk = caller.recv(4096)
            if not chunk:
                return False
            seen += chunk
    return True


for planted, kind, why in [(conf, 'fifo', 'is a FIFO, not a file'), (conf, 'device', 'is a device, not a file'),
                           (users, 'fifo', 'is a FIFO, not a file'), (users, 'device', 'is a device, not a file')]:
    name = f'{os.path.basename(planted)} as a {kind}'
    write_settings()
    plant(planted, kind)
    process, out = start()
    try:
        code = process.wait(20)
    except subprocess.TimeoutExpired:
        process.kill()
        fail(f'{name}: the host was held at its start')
    if code == 0 or f'{planted}: {why}' not in said(out):
        fail(f'{name}: the start did not stop with the reason: {code} {said(out)}')

    write_settings()
    process, out = start()
    for _ in range(200):
        found = re.search(r'listening on 127\.0\.0\.1:(\d+)', said(out))
        if found:
            break
        time.sleep(0.05)
    else:
        fail(f'{name}: the host did not start: {said(out)}')
    port = int(found.group(1))
    plant(planted, kind)
    process.send_signal(signal.SIGHUP)
    for _ in range(200):
        if 'reload:' in said(out):
            break
        time.sleep(0.05)
    if f'reload: {planted}: {why}; the settings in force stay' not in said(out):
        fail(f'{name}: the reload did not keep the settings with the reason: {said(out)}')
    if not greeted(port):
        fail(f'{name}: no greeting after the reload')
    process.send_signal(signal.SIGTERM)
    try:
        code = process.wait(20)
    except subprocess.TimeoutExpired:
        process.kill()
        fail(f'{name}: SIGTERM did not stop the host')
    if code != 0:
        fail(f'{name}: the host ended with {code}: {said(out)}')
print('a FIFO and /dev/zero as the settings and the user file: refused at the start, a reload keeps the settings')
