#pragma once
// The two Bayesian fits: merivel.rigorous.fit_bayesian (iterated
// linearisation of the rigorous model) and fit_linear (first-order design
// columns), with HYPER_RATE, FIT_TOL and FIT_MAX_ITER.
#include "pysupport/pybind11.hpp"

#include "core/geometry.hpp"

namespace merivel {

// HYPER_RATE: the rate of the gamma priors on both precisions, alpha_2 and
// lambda_2 of every estimator: 1e-6 square arcseconds, in rad^2.
constexpr double kHyperRate = 1e-06 * (core::AS * core::AS);

// The keywords of every BayesianRidge made by the fits: a copy of br_kwargs
// with fit_intercept, compute_score, tol, alpha_2 and lambda_2 filled in
// where absent.
py::dict estimator_settings(py::handle br_kwargs);

void register_fit(py::module_& m);

}  // namespace merivel
