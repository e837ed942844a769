# For the web end-to-end tests: a tbqhost with its web page on free
# loopback ports, the real door, and questions whose first answer is always
# right. Arguments of the tests: the door binary, the build directory, the
# source directory.
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time


class Host:
    def __init__(self, door, build, nodes, idle=300, options=()):
        self.work = tempfile.mkdtemp()
        self.bbs = os.path.join(self.work, 'bbs')
        os.mkdir(self.bbs)
        source = os.path.join(self.work, 'first.txt')
        with open(source, 'w') as out:
            for i in range(1, 41):
                out.write(f'Which answer is right in question {i}?\n* The first\n  The second\n'
                          '  The third\n  The fourth\n\n')
        subprocess.run([os.path.join(build, 'tools/questions/tbqquestions'), 'build', source, '-o',
                        os.path.join(self.bbs, 'TBQUOMBL.DAT')], check=True, stdout=subprocess.DEVNULL)
        self.out = open(os.path.join(self.work, 'host.out'), 'w+')
        self.process = subprocess.Popen(
            [os.path.join(build, 'tools/host/tbqhost'), '--listen', '127.0.0.1:0', '--web', '127.0.0.1:0',
             '--nodes', str(nodes), '--idle', str(idle), '--dir', self.bbs, '--door', door, *options, '--', '/D30'],
            stdout=self.out, stderr=subprocess.STDOUT)
        banner = ''
        for _ in range(200):
            self.out.seek(0)
            banner = self.out.read()
            found = re.search(r'listening on 127\.0\.0\.1:(\d+), web page on (http://127\.0\.0\.1:(\d+)/)', banner)
            if found:
                self.telnet_port = int(found.group(1))
                self.url = found.group(2)
                self.web_port = int(found.group(3))
                return
            time.sleep(0.05)
        self.close()
        fail(f'the host did not start: {banner}')

    def log(self):
        try:
            with open(os.path.join(self.bbs, 'tbqhost.log')) as file:
                return file.read()
        except FileNotFoundError:
            return ''

    # Waits until the log has a line matching the pattern.
    def wait_log(self, pattern, seconds=60):
        until = time.time() + seconds
        while time.time() < until:
            if re.search(pattern, self.log(), re.M):
                return
            time.sleep(0.1)
        fail(f'the host never logged {pattern!r}')

    def descriptors(self):
        return len(os.listdir(f'/proc/{self.process.pid}/fd'))

    def memory_kib(self):
        with open(f'/proc/{self.process.pid}/status') as status:
            return int(re.search(r'VmRSS:\s+(\d+)', status.read()).group(1))

    def close(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.out.close()
        shutil.rmtree(self.work, ignore_errors=True)


current = None


def fail(message):
    print(message, file=sys.stderr)
    if current:
        print('the host\'s log:\n' + current.log(), file=sys.stderr)
        current.out.seek(0)
        print('the host\'s output:\n' + current.out.read(), file=sys.stderr)
        current.close()  # a failed test leaves no host running
    sys.exit(1)


def start(nodes, idle=300, options=()):
    global current
    door, build = sys.argv[1], sys.argv[2]
    current = Host(door, build, nodes, idle, options)
    return current
