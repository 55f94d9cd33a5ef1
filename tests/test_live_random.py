"""One long session on the virtual table with random results: at every spin
the balance the session books must be the table's own account, and the
chips on every spin must add up to the stake the session booked."""

import math

import Plotvane
import pytest
import Rotavia
from live_fakes import TABLE, live, play  # noqa: F401


class LedgerWindow(Plotvane.Plotvane):
    """The statistics window, checking each update against the table's account
    instead of copying the whole curve (a long session would make that quadratic)."""

    def __init__(self, *args):
        super().__init__(*args)
        self.stakes = []
        self.spins_checked = 0

    def update_graph(self, strategy, spins, balances, stake):
        assert len(spins) == len(balances)
        assert_same_amount(balances[-1], Rotavia.table.account)
        self.stakes.append(stake)
        self.spins_checked += 1


def assert_same_amount(booked, account):
    if isinstance(booked, int):
        assert booked == account, (booked, account)
    else:  # a la partage return is added unrounded, so a float may be an ulp off
        assert math.isclose(booked, float(account), rel_tol=0, abs_tol=1e-9), (booked, account)


@pytest.mark.parametrize(
    "base_unit, la_partage, initial_balance, max_loss",
    [
        (1, [], 5000, 3000),
        (0.1, [TABLE], 500, 300),
    ],
    ids=["int amounts", "float amounts at a la partage table"],
)
def test_the_booked_balance_is_the_tables_account_at_every_spin(
    live, Ascendra, monkeypatch, base_unit, la_partage, initial_balance, max_loss
):
    monkeypatch.setattr(Plotvane, "Plotvane", LedgerWindow)
    table = Rotavia.reset(seed=20250305, max_stake=10**6, la_partage=la_partage, balance=initial_balance)
    play(Ascendra, base_unit=base_unit, initial_balance=initial_balance, max_loss=max_loss, number=("red", 12))

    window = Plotvane.windows[-1]
    stakes = window.stakes[1:-1]  # without the opening and closing points
    assert len(table.spins) == len(stakes) > 3000
    table.confirm_stakes(stakes)
    saved_spins, saved_balances = table.saved_balances
    assert saved_spins == list(range(len(table.spins) + 1))
    for booked, (_, _, account) in zip(saved_balances[1:], table.spins, strict=True):
        assert_same_amount(booked, account)
    assert window.spins_checked == len(table.spins) + 2
    if la_partage:
        assert any(result == 0 for result, _, _ in table.spins)
