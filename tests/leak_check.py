"""Reference and memory leak checks for functions implemented in C++.

The objects tracked must be built at run time: in 3.12 small ints, interned
strings, None and the bools are immortal, their reference counts never move,
and a leak of them could not be seen. The helpers refuse such objects."""

import gc
import os
import sys
import tracemalloc

# An immortal object's count starts near 2**32 and stays there; no mortal
# object in a test comes anywhere near this.
IMMORTAL_REFCOUNT = 2**30

# Traced memory may grow by this much per call, plus once by the second
# figure. Free lists, dict resizes and caches move it by a few KiB now and
# then, whatever the number of calls, so the smaller growth of the two halves
# of the repeats counts, and a growth beyond the slack is measured once more
# before it fails: a leak grows every time. Over 200 repeats a leak of 57
# bytes or more per call (just over a two-item tuple's 56) exceeds it; the
# reference counts see the rest.
SLACK_PER_CALL = 16
SLACK_ONCE = 4 * 1024

# Under the sanitizers the memory check is off (see assert_no_leaks), and the
# reference check sees one reference kept per call in a few calls as surely
# as in hundreds; there the repeats would cost minutes on the debug build and
# add no path, so they are left to the normal run and the planted-leak run.
SANITIZED = bool(os.environ.get("ASCENDRA_SANITIZED"))
SANITIZED_REPEAT = 4
SANITIZED_WARMUP = 2


class ImmortalObjectError(AssertionError):
    """A tracked object whose reference count cannot move."""


def is_immortal(obj):
    return sys.getrefcount(obj) > IMMORTAL_REFCOUNT


def _refcounts(objects):
    return [sys.getrefcount(obj) for obj in objects]


def _check_tracked(objects):
    if not objects:
        raise ImmortalObjectError("no objects to track: pass the call's arguments, built at run time")
    immortal = [obj for obj in objects if is_immortal(obj)]
    if immortal:
        raise ImmortalObjectError(
            f"immortal objects cannot show a leak: {immortal!r}; build them at run time "
            "(e.g. str(n), 1000 + n, float(n), a fresh tuple)"
        )


def fresh(*values):
    """Copies of `values` built now (equal, of the same type, never interned or
    cached), for use as tracked arguments. Refuses a value that has no mortal
    copy: an int in the small-int cache, a one-character or empty string."""
    copies = tuple(_copy(value) for value in values)
    _check_tracked(list(_with_items(copies)))
    return copies if len(copies) != 1 else copies[0]


def _with_items(values):
    """The values and, inside tuples, lists and dicts, everything they hold
    (None and bools left out: they stand for themselves, never as a leak's witness)."""
    for value in values:
        if isinstance(value, (bool, type(None))):
            continue
        yield value
        if isinstance(value, (tuple, list)):
            yield from _with_items(value)
        elif isinstance(value, dict):
            yield from _with_items(value.keys())
            yield from _with_items(value.values())


def _copy(value):
    if isinstance(value, (bool, type(None))):
        return value
    if isinstance(value, str):
        return "".join(list(value))
    if isinstance(value, int):
        return type(value)(str(value))
    if isinstance(value, float):
        return float(repr(value))
    if isinstance(value, (tuple, list)):
        return type(value)(_copy(item) for item in value)
    if isinstance(value, dict):
        return {_copy(key): _copy(item) for key, item in value.items()}
    return type(value)(str(value))  # Decimal, Fraction


def memory_slack(repeat, per_call=SLACK_PER_CALL):
    return SLACK_ONCE + per_call * repeat


def assert_no_leaks(
    call, *objects, repeat=200, warmup=20, memory=True, slack_per_call=SLACK_PER_CALL, new_result=False
):
    """Calls `call()` many times; the refcounts of `objects` (the arguments, each
    mortal) must not change, and traced memory must not keep growing.
    `memory=False` keeps only the reference check; `slack_per_call` widens the
    memory check for calls whose memory another component grows. With
    `new_result`, the object `call()` returns must be held by the caller
    alone (a leaked reference to a new result shows nowhere else)."""
    _check_tracked(objects)
    if SANITIZED:
        repeat, warmup = min(repeat, SANITIZED_REPEAT), min(warmup, SANITIZED_WARMUP)
    for _ in range(warmup):
        call()
    if new_result:
        result = call()
        # our name and getrefcount's argument
        assert sys.getrefcount(result) == 2, f"the result {result!r} has {sys.getrefcount(result) - 2} other references"
        del result
    gc.collect()
    before = _refcounts(objects)
    growth = _traced_growth(call, repeat)
    after = _refcounts(objects)
    assert after == before, f"reference counts changed: {before} -> {after}"
    if memory and not SANITIZED:
        # Under the sanitizers every allocation goes to the system allocator
        # and is traced at its real size, so the growth is not comparable.
        slack = memory_slack(repeat // 2, slack_per_call)
        if growth >= slack:
            growth = _traced_growth(call, repeat)
        assert growth < slack, f"memory grew by {growth} bytes over each {repeat // 2} calls, twice"


def _traced_growth(call, repeat):
    """The smaller growth of traced memory over the two halves of `repeat` calls."""
    tracemalloc.start()
    try:
        call()
        traced = [_settled_memory()]
        for half in (repeat // 2, repeat - repeat // 2):
            for _ in range(half):
                call()
            traced.append(_settled_memory())
    finally:
        tracemalloc.stop()
    return min(traced[1] - traced[0], traced[2] - traced[1])


def _settled_memory():
    """Traced memory once the garbage is collected and the interpreter's
    type attribute cache emptied. Each of that cache's 4096 entries holds the
    name it was last filled with, and a name built at run time (the e-mail
    package's getattr(self, "_handle_" + subtype), smtplib's "auth_" + method,
    the C code's PyObject_CallMethod with a C string) is a new string each
    time: new types and entries keep more of them, a few hundred calls long,
    until the cache is full."""
    gc.collect()
    sys._clear_type_cache()
    return tracemalloc.get_traced_memory()[0]


def assert_raises_without_leaks(call, exception, *objects, repeat=200, slack_per_call=SLACK_PER_CALL):
    """As assert_no_leaks, for a call that must fail with `exception`."""
    _check_tracked(objects)

    def failing():
        try:
            call()
        except exception:
            return
        raise AssertionError(f"{exception.__name__} not raised")

    assert_no_leaks(failing, *objects, repeat=repeat, slack_per_call=slack_per_call)
