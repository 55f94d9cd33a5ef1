"""Why a setting cannot reach the goal, from the progression's arithmetic."""

from __future__ import annotations

from .render import money, stake_money, wins_in_a_row


def stakes(base_unit, stop: int) -> list:
    """The stakes of a run of `stop` wins from the base unit, as the strategy
    computes them (doubled, rounded to cents)."""
    values = [round(base_unit, 2)]
    while len(values) < stop:
        values.append(round(2 * values[-1], 2))
    return values


def unreachable(base_unit, initial_balance, goal, max_loss, stop: int, currency: str = "$") -> str | None:
    """Why no session with these amounts can end with the goal reached, or
    None when one can. A run of k wins from base b adds at most
    b + 2b + ... + 2^(k-1)b = b(2^k - 1), and every earlier run that ended in
    a loss cost one base stake, so the best session is a first run of `stop`
    wins."""
    run = stakes(base_unit, stop)
    if goal <= 0:
        return None
    if run[0] > max_loss:
        return (
            f"the first stake {stake_money(currency, run[0])} is more than the loss limit "
            f"{money(currency, max_loss)}: no bet is placed, so the profit stays 0 < goal "
            f"{money(currency, goal)}"
        )
    best = sum(run)
    if best < goal:
        return (
            f"{wins_in_a_row(stop)} from {stake_money(currency, run[0])} make at most "
            f"{money(currency, best)} < goal {money(currency, goal)}"
        )
    return None
