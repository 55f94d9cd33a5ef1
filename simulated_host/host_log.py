"""One ordered log of the calls made into the simulated host.

The log is off unless a test turns it on (`start()`, or `recording()` for a
block): a played session makes about ten host calls a spin, and a log that
nobody reads would grow with every one of them. While it is off, `record`
keeps nothing.
"""

import contextlib

calls = []
on = False


def record(name, *args):
    if on:
        calls.append((name, args))


def start():
    """Turns the log on, empty."""
    global on
    calls.clear()
    on = True


def stop():
    """Turns the log off; what it holds stays until `clear()`."""
    global on
    on = False


@contextlib.contextmanager
def recording():
    """The log on for the block, empty unless it was on already; afterwards
    as it was before."""
    was_on = on
    if not was_on:
        start()
    try:
        yield calls
    finally:
        if not was_on:
            stop()


def clear():
    calls.clear()


def names():
    return [name for name, _ in calls]
