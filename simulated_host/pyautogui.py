"""Simulated screen-size query."""

import host_log

screen = (1920, 1080)


def size():
    host_log.record("size")
    return screen
