"""Means, RMS values and SDs are numpy's to the last bit at any size:
numpy sums in blocks of 8192 values, so the sizes around one block and
several blocks are where a sum of another order would show."""
import numpy as np
import pytest

from merivel import analysis as A
from merivel import rigorous as R

SIZES = [8191, 8192, 8193, 20000, 40000]
TRIALS = 8


def residual_vectors(size):
    rng = np.random.default_rng(size)
    for _ in range(TRIALS):
        yield rng.normal(0.0, 1e-5, 2 * size) * rng.uniform(0.2, 5.0, 2 * size)


@pytest.mark.parametrize("n", SIZES)
def test_sky_rms_and_axis_noise_sum_n_stars_as_numpy(n):
    for r in residual_vectors(n):
        r1, r2 = r[:n], r[n:]
        assert R.sky_rms(r) == np.sqrt(np.mean(r1**2 + r2**2)) * R.RAD2AS
        _, s1, s2 = R.axis_weights(r, n)
        assert (s1, s2) == (np.sqrt(np.mean(r1**2)), np.sqrt(np.mean(r2**2)))


@pytest.mark.parametrize("size", SIZES)
def test_population_sd_sums_every_value_as_numpy(size):
    for r in residual_vectors(size):
        values = r[:size]
        assert A.population_sd(values, 5) == np.sqrt(np.sum(values**2) / (len(values) / 2 - 5))
