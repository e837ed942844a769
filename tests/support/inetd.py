#!/usr/bin/python3
# A small inetd for the tests: listens on a port of loopback that the
# system picks, says "listening on 127.0.0.1:PORT", and runs the command
# for each caller with the connection as its standard input and output.
import socket
import subprocess
import sys

listener = socket.socket()
listener.bind(('127.0.0.1', 0))
listener.listen(64)
print('listening on 127.0.0.1:%d' % listener.getsockname()[1], flush=True)
children = []
while True:
    line, _ = listener.accept()
    children = [child for child in children if child.poll() is None]
    children.append(subprocess.Popen(sys.argv[1:], stdin=line, stdout=line))
    line.close()
