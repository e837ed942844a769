#!/usr/bin/python3
# Two hundred callers at once, each served by a tbqhost --inetd of its own
# on one board of four nodes, as inetd or systemd's socket would start them:
# every caller gets the name prompt or the word that the board is busy,
# never a line hung up without a word (the hosts prepare the same node
# directories at the same time).
# Arguments: the door binary, the build directory, the source directory.
import os
import selectors
import shutil
import socket
import subprocess
import sys
import tempfile

CALLERS = 200
build = sys.argv[2]
host = os.path.join(build, 'tools/host/tbqhost')
work = tempfile.mkdtemp()
board = os.path.join(work, 'board')
os.mkdir(board)
with open(os.path.join(board, 'TBQUOMBL.DAT'), 'wb') as questions:
    questions.write(b'q' * 247)
with open(os.path.join(board, 'TBQUOMBL.LMT'), 'wb'):
    pass

listener = socket.socket()
listener.bind(('127.0.0.1', 0))
listener.listen(CALLERS)
callers = [socket.create_connection(listener.getsockname()) for _ in range(CALLERS)]
hosts = []
for _ in range(CALLERS):
    line, _ = listener.accept()
    hosts.append(subprocess.Popen([host, '--inetd', '--nodes', '4', '--dir', board, '--door', '/bin/false'],
                                  stdin=line, stdout=line, stderr=subprocess.PIPE))
    line.close()

# Each caller reads until it is greeted (and hangs up) or the host hangs up.
seen = {caller: b'' for caller in callers}
waiting = selectors.DefaultSelector()
for caller in callers:
    waiting.register(caller, selectors.EVENT_READ)
while waiting.get_map():
    ready = waiting.select(timeout=60)
    if not ready:
        break
    for key, _ in ready:
        caller = key.fileobj
        chunk = caller.recv(4096)
        seen[caller] += chunk
        if not chunk or b'What is your name? ' in seen[caller]:
            waiting.unregister(caller)
            caller.close()

greeted = sum(b'What is your name? ' in text for text in seen.values())
busy = sum(b'busy. Please call again later.' in text for text in seen.values())
said = set()
for process in hosts:
    said.add(process.communicate(timeout=60)[1].decode(errors='replace').strip())
shutil.rmtree(work, ignore_errors=True)
if greeted + busy != CALLERS or greeted < 1:
    print(f'{greeted} greeted, {busy} told the board is busy, of {CALLERS}; the hosts said:', file=sys.stderr)
    print('\n'.join(sorted(said)), file=sys.stderr)
    sys.exit(1)
print(f'{greeted} greeted, {busy} told the board is busy')
