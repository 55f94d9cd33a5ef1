"""Reference and memory leak checks for functions implemented in C++."""

import gc
import sys
import tracemalloc


def _refcounts(objects):
    return [sys.getrefcount(obj) for obj in objects]


def assert_no_leaks(call, *objects, repeat=200, warmup=20, memory_slack=64 * 1024):
    """Calls `call()` many times; the refcounts of `objects` (typically the
    arguments) must not change, and traced memory must not keep growing."""
    for _ in range(warmup):
        call()
    gc.collect()
    before = _refcounts(objects)
    tracemalloc.start()
    try:
        call()
        gc.collect()
        start, _ = tracemalloc.get_traced_memory()
        for _ in range(repeat):
            call()
        gc.collect()
        end, _ = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    after = _refcounts(objects)
    assert after == before, f"reference counts changed: {before} -> {after}"
    assert end - start < memory_slack, f"memory grew by {end - start} bytes over {repeat} calls"


def assert_raises_without_leaks(call, exception, *objects, repeat=200):
    """As assert_no_leaks, for a call that must fail with `exception`."""
    def failing():
        try:
            call()
        except exception:
            return
        raise AssertionError(f"{exception.__name__} not raised")
    assert_no_leaks(failing, *objects, repeat=repeat)
