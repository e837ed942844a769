#!/usr/bin/python3
# tbqhost's web server and WebSocket endpoint with a scripted client: only
# the page's own files with their security headers, upgrades from anything
# but the page refused (a rebound DNS name too), other methods and bad
# requests answered with their status, unmasked frames, text that is not
# UTF-8, oversized
# and binary messages refused, a silent caller let go, a browser that never reads held to the output bound, and
# 100 web callers connecting and dropping with the host's descriptors and
# memory steady afterwards.
# Arguments: the door binary, the build directory, the source directory.
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import websocket  # noqa: E402
from webhost import fail, start  # noqa: E402

host = start(nodes=4, idle=3)
origin = f'http://127.0.0.1:{host.web_port}'
call_url = f'ws://127.0.0.1:{host.web_port}/call'


# One raw HTTP request; the status code and the headers.
def request(line, extra=''):
    with socket.create_connection(('127.0.0.1', host.web_port), timeout=10) as conn:
        conn.sendall(f'{line}\r\nHost: 127.0.0.1:{host.web_port}\r\n{extra}Connection: close\r\n\r\n'.encode())
        answer = b''
        while chunk := conn.recv(65536):
            answer += chunk
    head, _, body = answer.partition(b'\r\n\r\n')
    head = head.decode('latin-1').split('\r\n')
    headers = {k.strip().lower(): v.strip() for k, _, v in (h.partition(':') for h in head[1:])}
    headers[''] = body
    return int(head[0].split()[1]), headers


def call(**options):
    return websocket.create_connection(call_url, timeout=10, **options)


# Reads what the host sends until the text comes; the socket's close frame
# ends it too. The text seen and the close code (None while open).
def read_until(ws, text, seconds=15):
    seen = b''
    until = time.time() + seconds
    while time.time() < until and text.encode() not in seen:
        ws.settimeout(max(0.1, until - time.time()))
        try:
            opcode, data = ws.recv_data(control_frame=True)
        except websocket.WebSocketTimeoutException:
            break
        except websocket.WebSocketConnectionClosedException:
            return seen.decode(errors='replace'), 'lost'
        if opcode == websocket.ABNF.OPCODE_CLOSE:
            return seen.decode(errors='replace'), int.from_bytes(data[:2], 'big') if len(data) >= 2 else 1005
        seen += data
    return seen.decode(errors='replace'), None


# The page's files and nothing else.
status, headers = request('GET / HTTP/1.1')
if status != 200 or not headers.get('content-type', '').startswith('text/html'):
    fail(f'the page: {status} {headers}')
policy = headers.get('content-security-policy', '')
for part in ["default-src 'none'", "script-src 'self'", "connect-src 'self'", "frame-ancestors 'none'"]:
    if part not in policy:
        fail(f'the page\'s Content-Security-Policy lacks {part}: {policy}')
if headers.get('x-content-type-options') != 'nosniff':
    fail(f'no nosniff: {headers}')
for path in ['/tbq.js', '/tbq.css', '/xterm.js', '/xterm.css', '/mono.ttf', '/favicon.svg', '/favicon.ico']:
    if request(f'GET {path} HTTP/1.1')[0] != 200:
        fail(f'{path} is not served')
for line in ['GET /../../../../etc/passwd HTTP/1.1', 'GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1',
             'GET /index.html HTTP/1.1', 'GET /web/ HTTP/1.1', 'GET /tools/host/web/ HTTP/1.1',
             'GET /TBQUOMBL.DAT HTTP/1.1', 'GET /call HTTP/1.1', 'GET /node_modules/ HTTP/1.1']:
    status, _ = request(line)
    if status != 404:
        fail(f'{line}: {status}, not 404')
# A HEAD (a sysop's curl -I, a monitor) gets what a GET would, without the body.
for path, expected in [('/', 200), ('/tbq.js', 200), ('/nothing', 404)]:
    got, got_headers = request(f'GET {path} HTTP/1.1')
    status, headers = request(f'HEAD {path} HTTP/1.1')
    if (status, headers['content-length']) != (expected, got_headers['content-length']) or headers['']:
        fail(f'HEAD {path}: {status} {headers}, while GET has {got} {got_headers["content-length"]}')
if request('POST / HTTP/1.1', 'Content-Length: 0\r\n')[0] == 200:
    fail('a POST was answered')

# Upgrades that are not the page's own are refused and never reach the host.
bad_upgrades = {
    'another site': dict(origin='http://evil.example', subprotocols=['tbq']),
    'another port': dict(origin=f'http://127.0.0.1:{host.web_port + 1}', subprotocols=['tbq']),
    'no origin': dict(suppress_origin=True, subprotocols=['tbq']),
    'no protocol': dict(origin=origin),
    'another protocol': dict(origin=origin, subprotocols=['chat']),
}
for name, options in bad_upgrades.items():
    try:
        call(**options).close()
        fail(f'an upgrade from {name} was taken')
    except websocket.WebSocketException:
        pass
# A page whose DNS name was rebound to this loopback address: its browser
# sends its own name as Host and Origin alike, and is refused before any
# file or call.
rebound = f'evil.example:{host.web_port}'
try:
    websocket.create_connection(call_url, timeout=10, host=rebound, origin=f'http://{rebound}',
                                subprotocols=['tbq']).close()
    fail('an upgrade from a rebound name was taken')
except websocket.WebSocketException:
    pass
with socket.create_connection(('127.0.0.1', host.web_port), timeout=10) as conn:
    conn.sendall(f'GET / HTTP/1.1\r\nHost: {rebound}\r\n\r\n'.encode())
    answer = conn.recv(4096)
if not answer.startswith(b'HTTP/1.1 421 '):
    fail(f'the page for a rebound name: {answer[:40]!r}')
# Other methods, and heads that are no request or too large.
for line, extra, expected in [('POST / HTTP/1.1', 'Content-Length: 0\r\n', 405), ('OPTIONS / HTTP/1.1', '', 405),
                              ('BREW / HTTP/1.1', '', 405), ('GET / HTTP/7', '', 400),
                              ('GET / HTTP/1.1', f'X-Big: {"a" * 3000}\r\n', 431)]:
    status, headers = request(line, extra)
    if status != expected:
        fail(f'{line}: {status}, not {expected}')
    if expected == 405 and headers.get('allow') != 'GET, HEAD':
        fail(f'{line}: 405 without Allow: GET, HEAD: {headers}')

for name, url in {'another path': f'ws://127.0.0.1:{host.web_port}/other',
                  'the page\'s path': f'ws://127.0.0.1:{host.web_port}/'}.items():
    try:
        websocket.create_connection(url, timeout=10, origin=origin, subprotocols=['tbq']).close()
        fail(f'an upgrade on {name} was taken')
    except websocket.WebSocketException:
        pass
time.sleep(0.5)
if host.log():
    fail('a refused upgrade reached the host')

# The page's own call gets the host's greeting; a message longer than any
# typing, split into fragments or not, or a binary one, closes the call.
ws = call(origin=origin, subprotocols=['tbq'])
seen, _ = read_until(ws, 'What is your name? ')
if 'node 1' not in seen:
    fail(f'no greeting: {seen!r}')
ws.send('Web Tess\r')
seen, _ = read_until(ws, '[y/n] ')
if 'Web Tess' not in seen:
    fail(f'the name was not echoed: {seen!r}')
ws.send('x' * 2000)
seen, code = read_until(ws, 'never')
if code != 1009:
    fail(f'an oversized message: close code {code}, not 1009')
host.wait_log(r'^call node=1 caller="Web Tess" .* ended=caller hung up$')

ws = call(origin=origin, subprotocols=['tbq'])
read_until(ws, 'What is your name? ')
ws.send_frame(websocket.ABNF.create_frame('y' * 500, websocket.ABNF.OPCODE_TEXT, fin=0))
ws.send_frame(websocket.ABNF.create_frame('y' * 500, websocket.ABNF.OPCODE_CONT, fin=0))
ws.send_frame(websocket.ABNF.create_frame('y' * 500, websocket.ABNF.OPCODE_CONT, fin=1))
seen, code = read_until(ws, 'never')
if code != 1009:
    fail(f'an oversized message in fragments: close code {code}, not 1009')

# An unmasked frame, which no browser sends, closes the call (1002).
ws = call(origin=origin, subprotocols=['tbq'])
read_until(ws, 'What is your name? ')
frame = websocket.ABNF.create_frame('Ann', websocket.ABNF.OPCODE_TEXT)
frame.mask = 0
ws.send_frame(frame)
seen, code = read_until(ws, 'never')
if code != 1002:
    fail(f'an unmasked frame: close code {code}, not 1002')

# A text message that is not UTF-8 closes the call (1007).
ws = call(origin=origin, subprotocols=['tbq'])
read_until(ws, 'What is your name? ')
ws.send_frame(websocket.ABNF.create_frame(b'Ann\xff\xfe', websocket.ABNF.OPCODE_TEXT))
seen, code = read_until(ws, 'never')
if code != 1007:
    fail(f'a text message that is not UTF-8: close code {code}, not 1007')

ws = call(origin=origin, subprotocols=['tbq'])
read_until(ws, 'What is your name? ')
ws.send_binary(b'1')
seen, code = read_until(ws, 'never')
if code != 1003:
    fail(f'a binary message: close code {code}, not 1003')

# A caller who types nothing is let go after the host's idle time, as a
# telnet caller is, with a normal close.
ws = call(origin=origin, subprotocols=['tbq'])
seen, code = read_until(ws, 'never', seconds=20)
if 'No key for 3 seconds: goodbye.' not in seen or code != 1000:
    fail(f'a silent caller: close code {code} after {seen!r}')
host.wait_log(r'^call node=1 caller="" .* ended=idle$')


# A browser that asks for the top ten over and over and never reads: the
# output held for it stays bounded (the host takes no more of its keys
# while it is full), and it is no reason for the host to grow.
memory = host.memory_kib()
ws = call(origin=origin, subprotocols=['tbq'], sockopt=((socket.SOL_SOCKET, socket.SO_RCVBUF, 4096),))
read_until(ws, 'What is your name? ')
ws.send('Never Reads\r')
read_until(ws, '[y/n] ')
ws.send('n')
for _ in range(30):
    ws.send('T' * 1000)  # each T: the (empty) top ten and the menu again, over 200 bytes
time.sleep(2)
grown = host.memory_kib() - memory
print(f'a browser that never read 30000 top tens: the host grew by {grown} KiB')
if 'asan' not in sys.argv[2] and grown > 2048:
    fail(f'a browser that never reads made the host grow by {grown} KiB')
ws.close()
host.wait_log(r'^call node=1 caller="Never Reads" .* ended=caller hung up$')


# 100 web callers in waves of 10 (4 nodes: the rest are told the board is
# busy), each dropping the line as soon as it has been answered.
def wave_of_callers():
    for _ in range(10):
        calls = [call(origin=origin, subprotocols=['tbq']) for _ in range(10)]
        for ws in calls:
            seen, _ = read_until(ws, 'What is your name? ')
            if 'What is your name? ' not in seen and 'busy' not in seen:
                fail(f'a caller got neither a node nor the busy message: {seen!r}')
        for ws in calls:
            ws.close()


def settled():
    # Every dropped caller has been seen off: the descriptors stop changing.
    before = -1
    for _ in range(100):
        time.sleep(0.2)
        now = host.descriptors()
        if now == before:
            return now
        before = now
    return before


wave_of_callers()
descriptors, memory = settled(), host.memory_kib()
wave_of_callers()
descriptors_after, memory_after = settled(), host.memory_kib()
print(f'after 100 web callers: {descriptors} descriptors, {memory} KiB; '
      f'after 100 more: {descriptors_after} descriptors, {memory_after} KiB')
if descriptors_after != descriptors:
    fail(f'descriptors grew from {descriptors} to {descriptors_after} with 100 callers')
# The sanitizers' quarantine keeps freed memory for a while.
allowed = 32768 if 'asan' in sys.argv[2] else 4096
if memory_after - memory > allowed:
    fail(f'memory grew from {memory} to {memory_after} KiB with 100 callers')
host.close()
