"""Simulated wheel: a European wheel, numbers 0 to 36."""

import random

_random = random.Random()


def seed(value):
    """Makes the wheel's sequence repeatable."""
    _random.seed(value)


def spin_wheel():
    return _random.randint(0, 36)
