"""The packaging tools' job runner: a job that runs out of time takes the commands of a runner it
started with it (each command has a session of its own, out of reach of the outer group's kill)."""

import os

from child import run_python

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# The inner runner: one job whose command writes its pid, then sleeps.
INNER = """
import sys
sys.path.insert(0, sys.argv[1])
from tools.release.jobs import Job, run_all

def steps(run):
    run(["sh", "-c", "echo $$ > %s.tmp && mv %s.tmp %s && exec sleep 300" % ((sys.argv[2],) * 3)])

run_all([Job("inner", "inner", steps, 600, sys.argv[3])])
"""

# The outer side: start the inner runner as a job's command is started, wait for the sleep, kill
# the runner's group as a timed-out job is killed, then see whether the sleep outlives it.
OUTER = """
import os, subprocess, sys, time
sys.path.insert(0, sys.argv[1])
from tools.release import jobs

root, tmp = sys.argv[1], sys.argv[2]
pidfile = os.path.join(tmp, "sleep.pid")
runner = subprocess.Popen([sys.executable, "-c", sys.argv[3], root, pidfile,
                           os.path.join(tmp, "inner.log")], start_new_session=True)
while not os.path.exists(pidfile):
    if runner.poll() is not None:
        sys.exit("the inner runner ended before its command started")
    time.sleep(0.05)
pid = int(open(pidfile).read())
jobs._kill_group(runner)
runner.wait()

def ended(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except OSError:
        return True

for _ in range(200):
    if ended(pid):
        print("ended")
        break
    time.sleep(0.1)
else:
    os.kill(pid, 9)
    print("still running")
"""


def test_a_killed_runner_takes_its_commands_with_it(tmp_path):
    result = run_python(OUTER, ROOT, str(tmp_path), INNER, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["ended"], (result.stdout, result.stderr)
