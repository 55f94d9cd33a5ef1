"""How far estimates from played sessions may lie from the exact figures:
the Wilson interval of a success share, the intervals of a mean and of a
quantile, the verdict "within 4 standard errors" with the one smallest
sample it is given for and its words, and the exact binomial test."""

from __future__ import annotations

import dataclasses
import math
import statistics
from collections.abc import Iterable, Sequence

Z95 = statistics.NormalDist().inv_cdf(0.975)
# Fewer samples (played sessions, played seasons) than this judge nothing:
# the normal approximation behind "within 4 standard errors" does not hold.
SMALLEST_SAMPLE = 30
STANDARD_ERRORS = 4.0


def wilson_interval(successes: int, trials: int, z: float = Z95) -> tuple[float, float]:
    """The Wilson score interval for a binomial proportion."""
    p = successes / trials
    spread = z * z / trials
    centre = (p + spread / 2) / (1 + spread)
    half = z * math.sqrt(p * (1 - p) / trials + spread / (4 * trials)) / (1 + spread)
    # None seen (or all): the interval ends at 0 (1) exactly, whatever the rounding of centre - half.
    low = 0.0 if successes == 0 else max(0.0, centre - half)
    high = 1.0 if successes == trials else min(1.0, centre + half)
    return low, high


def mean_interval(values: Sequence[float], z: float = Z95) -> tuple[float, float]:
    """The normal interval of a mean: mean +- z s / sqrt(n), s the sample's
    standard deviation."""
    n = len(values)
    mean = math.fsum(values) / n
    if n < 2:
        return mean, mean
    spread = z * statistics.stdev(values) / math.sqrt(n)
    return mean - spread, mean + spread


def quantile_interval(ordered: Sequence[float], level: float, z: float = Z95) -> tuple[float, float]:
    """A distribution-free interval of the `level` quantile from sorted
    values: the order statistics whose ranks lie z binomial standard
    deviations either side of n x level."""
    n = len(ordered)
    spread = z * math.sqrt(n * level * (1 - level))
    low = max(0, math.floor(n * level - spread) - 1)
    high = min(n - 1, math.ceil(n * level + spread))
    return ordered[low], ordered[high]


def within(observed: float, expected: float, standard_error: float, limit: float = STANDARD_ERRORS) -> bool:
    return abs(observed - expected) <= limit * standard_error + 1e-12


def standard_errors(gap: float, standard_error: float) -> float:
    """How many standard errors a gap is (0 for none, infinite for a gap
    where none can be)."""
    if abs(gap) <= 1e-12:
        return 0.0
    return math.inf if standard_error == 0 else abs(gap) / standard_error


@dataclasses.dataclass(frozen=True)
class Verdict:
    """Every gap within STANDARD_ERRORS standard errors, or not; None: too
    few samples to judge, or nothing to judge."""

    within: bool | None
    worst: str | None  # the figure furthest off
    worst_standard_errors: float | None


def verdict(gaps: Iterable[tuple[str, float, float]], samples: int) -> Verdict:
    """The verdict on (figure, observed - exact, standard error) gaps from
    `samples` samples: none below SMALLEST_SAMPLE."""
    gaps = list(gaps)
    if samples < SMALLEST_SAMPLE or not gaps:
        return Verdict(None, None, None)
    name, gap, error = max(gaps, key=lambda item: standard_errors(item[1], item[2]))
    ok = all(within(gap, 0.0, error) for _, gap, error in gaps)
    return Verdict(ok, name, standard_errors(gap, error))


def verdict_text(judged: Verdict) -> str:
    """A verdict that was given (`within` not None) in words, with the figure
    furthest off: what every check on played sessions or seasons prints."""
    words = f"within {STANDARD_ERRORS:g} standard errors"
    head = f"all {words}" if judged.within else f"NOT all {words}"
    return f"{head} (furthest: {judged.worst}, {judged.worst_standard_errors:.2f} standard errors)"


def binomial_p_value(successes: int, trials: int, p: float) -> float:
    """Two-sided exact binomial test: the probability, under p, of a count at
    most as likely as the one observed."""
    if trials == 0:
        return 1.0
    if p <= 0.0:
        return 1.0 if successes == 0 else 0.0
    if p >= 1.0:
        return 1.0 if successes == trials else 0.0

    def log_pmf(k: int) -> float:
        return (
            math.lgamma(trials + 1)
            - math.lgamma(k + 1)
            - math.lgamma(trials - k + 1)
            + k * math.log(p)
            + (trials - k) * math.log1p(-p)
        )

    observed = log_pmf(successes)
    total = sum(math.exp(log_pmf(k)) for k in range(trials + 1) if log_pmf(k) <= observed + 1e-7)
    return min(1.0, total)
