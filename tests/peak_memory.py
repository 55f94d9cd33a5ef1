"""The peak resident memory of a command, its own alone.

A child's peak as the kernel reports it starts from the memory of the process
that forked it (Linux carries the forking process's peak across exec), so a
child forked from the test process reports at least the test process's size.
This program, run as `python peak_memory.py TIMEOUT COMMAND...`, is small: the
command it forks starts from it, and it prints the command's own peak in KiB.
A command still running after TIMEOUT seconds is killed."""

import os
import pathlib
import subprocess
import sys
import threading


def peak_memory_kib(argv, *, env, timeout=120) -> int:
    """Runs `argv` to its end (exit code 0, or the test fails with its
    stderr); its own peak resident memory in KiB."""
    done = subprocess.run(
        [sys.executable, str(pathlib.Path(__file__)), str(timeout), *map(str, argv)],
        capture_output=True,
        text=True,
        env=env,
        timeout=timeout + 30,
    )
    assert done.returncode == 0, done.stderr
    return int(done.stdout)


def main(timeout: str, *argv: str) -> int:
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    watchdog = threading.Timer(float(timeout), child.kill)
    watchdog.start()
    try:
        errors = child.stderr.read()
        _, status, usage = os.wait4(child.pid, 0)
    finally:
        watchdog.cancel()
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.stderr.buffer.write(errors)
        return 1
    print(usage.ru_maxrss)
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
