"""Simulated statistics window: records what the strategy shows in it."""

import host_log

windows = []          # every window opened, oldest first
curve_path = None     # when set, run() draws the balance curve to this PNG file


class Plotvane:
    def __init__(self, title, strategy, icon, initial_balance):
        host_log.record("Plotvane", title, strategy, icon, initial_balance)
        self.title = title
        self.strategy = strategy
        self.icon = icon
        self.initial_balance = initial_balance
        self.updates = []         # (strategy, spins copy, balances copy, stake)
        self.list_ids = set()     # identities of the lists received
        self.closed = False
        windows.append(self)

    def update_graph(self, strategy, spins, balances, stake):
        host_log.record("update_graph", strategy, list(spins), list(balances), stake)
        if len(spins) != len(balances):
            raise ValueError("spins and balances differ in length")
        self.updates.append((strategy, list(spins), list(balances), stake))
        self.list_ids.add((id(spins), id(balances)))

    def keep_alive(self):
        host_log.record("keep_alive")

    def run(self):
        host_log.record("run")
        self.closed = True
        if curve_path is not None and self.updates:
            from balance_curve import draw
            _, spins, balances, _ = self.updates[-1]
            draw(curve_path, spins, balances, self.title, self.strategy, initial_balance=self.initial_balance)
