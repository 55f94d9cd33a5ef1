"""The offline analysis written plainly in Python: the reference that the
differential tests hold the extension module to, number for number.

`stop` and the wheel are parameters here; the module reads them from its own
namespace. Besides the answer, `simulate` gives the final balance, so a test
can pin down the amounts that the module only reports as "yes" or "no"."""

import itertools
import types


def simulate(base_unit, initial_balance, goal, max_loss, stop, spin_wheel):
    """One session: (answer, final balance)."""
    cons_wins = 0
    balance = initial_balance
    bet_amount = round(base_unit, 2)
    while balance >= (initial_balance - max_loss) + bet_amount and cons_wins < stop:
        result = spin_wheel()
        balance = balance - bet_amount
        if 1 <= result <= 18:
            cons_wins += 1
            balance = balance + 2 * bet_amount
            balance = round(balance, 2)
            bet_amount = round(2 * bet_amount, 2)
        else:
            cons_wins = 0
            bet_amount = round(base_unit, 2)
    return ("yes" if balance >= initial_balance + goal else "no"), balance


def percentage(base_unit, initial_balance, goal, max_loss, stop, spin_wheel, repetition=10000):
    result = 0
    for _ in range(repetition):
        if simulate(base_unit, initial_balance, goal, max_loss, stop, spin_wheel)[0] == "yes":
            result += 1
    return result * 100 / repetition


def optimal_base_unit(base_units, initial_balance, goal, max_loss, stop, spin_wheel):
    results = []
    for base_unit in base_units:
        if base_unit <= goal and base_unit <= initial_balance and base_unit <= max_loss:
            results.append(percentage(base_unit, initial_balance, goal, max_loss, stop, spin_wheel))
        else:
            results.append(0.0)
    best = max(results)
    return base_units[results.index(best)], best


class Wheel:
    """A wheel that answers a fixed sequence and counts its spins; spinning
    past the end raises WheelExhausted. `as_module()` gives a stand-in for the
    host's Quotalis whose spin_wheel is this wheel."""

    def __init__(self, results):
        self.results = list(results)
        self.spins = 0

    def __call__(self):
        if self.spins == len(self.results):
            raise WheelExhausted(self.spins)
        self.spins += 1
        return self.results[self.spins - 1]

    def as_module(self):
        module = types.ModuleType("Quotalis")
        module.spin_wheel = self
        return module


class WheelExhausted(Exception):
    pass


def cycling_wheel(results):
    """A C-level wheel: the bound __next__ of a cycle, so that no Python code
    runs per spin (only the caller's own checks can see a pending signal)."""
    return itertools.cycle(results).__next__
