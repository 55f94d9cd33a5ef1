"""One ordered log of the calls made into the simulated host."""

calls = []


def record(name, *args):
    calls.append((name, args))


def clear():
    calls.clear()


def names():
    return [name for name, _ in calls]
