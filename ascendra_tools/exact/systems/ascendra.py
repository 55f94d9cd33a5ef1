"""Ascendra, the module's own progression, as a system: the reverse
Martingale (`doubling.WinDoubling`, whose potential it takes: the run's
start, descending) with the stop count, booked in the module's arithmetic
(its float steps under the simulator's rules, cents at the live table), and
playing past the goal as the module does. `ascendra-quit` plays the same
stakes and quits as soon as the goal is reached, which the module's own
sessions never do."""

from __future__ import annotations

import operator

from ascendra_tools.exact.systems.doubling import WinDoubling

__all__ = ["Ascendra", "AscendraQuit"]


class Ascendra(WinDoubling):
    name = "ascendra"
    rules = "double after a win, back to one base stake after a loss; ends after --stop wins in a row, past the goal"
    books = "module"
    stops_at_goal = False

    def __init__(self, stop: int) -> None:
        self.stop = operator.index(stop)

    def ends(self, state: int) -> bool:
        return state >= self.stop


class AscendraQuit(Ascendra):
    name = "ascendra-quit"
    rules = "Ascendra's stakes and stop count, quitting as soon as the goal is reached"
    stops_at_goal = True
