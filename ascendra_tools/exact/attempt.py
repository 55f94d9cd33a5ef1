"""An exact figure, or the engine's reason for refusing it, with progress."""

from __future__ import annotations

from collections.abc import Callable

from ascendra_tools.exact.session import NotComputable, StateBudgetExceeded


class ProgressLine:
    """What `exact_or_reason` calls on its progress line: any object with
    these two methods serves. A plain class, not a typing Protocol: the
    typing module would cost every command's start-up more than this one."""

    def show(self, text: str) -> None: ...

    def finish(self) -> None: ...


def exact_or_reason(
    call: Callable[[Callable[[int, int], None]], object], progress: ProgressLine, label: str = "exact"
) -> tuple[object | None, str | None]:
    """`call(report)` with progress shown, or None and the engine's reason
    for not computing it (it refuses before any work when over budget)."""

    def report(done: int, expected: int) -> None:
        progress.show(f"{label}: {done:,} of about {expected:,} run starts walked")

    try:
        return call(report), None
    except (StateBudgetExceeded, NotComputable) as error:
        return None, str(error.args[0])
    finally:
        progress.finish()
