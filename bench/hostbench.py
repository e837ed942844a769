"""What the host benches share: a board whose first answer is always right,
the host started on it, and the CPU and memory of the host and its doors."""
import os, subprocess


def start_host(build, work, nodes):
    """Builds a question file whose first answer is always right in work and
    starts tbqhost there with that many nodes on a free loopback port, the
    doors with a ten-minute time-out. Returns the process and the port."""
    source = os.path.join(work, 'first.txt')
    with open(source, 'w') as f:
        for i in range(60):
            f.write('Which answer is right in question %d?\n* The first\n  The second\n'
                    '  The third\n  The fourth\n\n' % i)
    subprocess.run([os.path.join(build, 'tools', 'questions', 'tbqquestions'), 'build', source,
                    '-o', os.path.join(work, 'TBQUOMBL.DAT')], check=True, stdout=subprocess.DEVNULL)
    host = subprocess.Popen([os.path.join(build, 'tools', 'host', 'tbqhost'), '--listen', '127.0.0.1:0',
                             '--nodes', str(nodes), '--dir', work, '--door', os.path.join(build, 'tbquombl'),
                             '--', '/D600'], stdout=subprocess.PIPE, text=True)
    return host, int(host.stdout.readline().rsplit(':', 1)[1])


def cpu_ns(pids):
    """Nanoseconds on the CPU, from the scheduler's own accounting."""
    total = 0
    for pid in pids:
        try:
            with open('/proc/%d/schedstat' % pid) as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total


def pss_kib(pids):
    """Proportional memory: shared pages counted once in all."""
    total = 0
    for pid in pids:
        try:
            with open('/proc/%d/smaps_rollup' % pid) as f:
                total += sum(int(l.split()[1]) for l in f if l.startswith('Pss:'))
        except OSError:
            pass
    return total


def door_pids(host_pid):
    out = subprocess.run(['pgrep', '-P', str(host_pid)], capture_output=True, text=True).stdout
    return [int(p) for p in out.split()]
