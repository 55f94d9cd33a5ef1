"""How far estimates from played sessions may lie from the exact figures:
the Wilson interval of a success share, a test in standard errors, and the
exact binomial test."""

from __future__ import annotations

import math
import statistics

Z95 = statistics.NormalDist().inv_cdf(0.975)


def wilson_interval(successes: int, trials: int, z: float = Z95) -> tuple[float, float]:
    """The Wilson score interval for a binomial proportion."""
    p = successes / trials
    spread = z * z / trials
    centre = (p + spread / 2) / (1 + spread)
    half = z * math.sqrt(p * (1 - p) / trials + spread / (4 * trials)) / (1 + spread)
    return max(0.0, centre - half), min(1.0, centre + half)


def within(observed: float, expected: float, standard_error: float, limit: float = 4.0) -> bool:
    return abs(observed - expected) <= limit * standard_error + 1e-12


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
