#pragma once
// The two Bayesian fits: merivel.rigorous.fit_bayesian (iterated
// linearisation of the rigorous model) and fit_linear (first-order design
// columns), with HYPER_RATE, FIT_TOL and FIT_MAX_ITER.
#include "pysupport/pybind11.hpp"

#include "core/geometry.hpp"

#include <string>

namespace merivel {

// HYPER_RATE: the rate of the gamma priors on both precisions, alpha_2 and
// lambda_2 of every estimator: 1e-6 square arcseconds, in rad^2.
constexpr double kHyperRate = 1e-06 * (core::AS * core::AS);

// The keywords of every BayesianRidge made by the fits: a copy of br_kwargs
// with fit_intercept, compute_score, tol, alpha_2 and lambda_2 filled in
// where absent.
py::dict estimator_settings(py::handle br_kwargs);

// FIT_TOL and FIT_MAX_ITER: the stop rule of the iterated fit (largest
// change of a term below a thousandth of an arcsecond) and its iteration limit.
constexpr double kFitTol = 0.001 * core::AS;
constexpr long long kFitMaxIter = 15;

py::tuple fit_bayesian(py::handle c1_enc, py::handle c2_enc, py::handle c1_obs, py::handle c2_obs, py::handle terms,
                       py::handle columns, const std::string& mode, py::handle phi, py::handle seed,
                       py::handle br_kwargs, py::object max_iter, double tol, long long n_inner, py::handle verbose,
                       py::handle axis_weighting);
py::tuple fit_linear(py::handle c1_enc, py::handle c2_enc, py::handle c1_obs, py::handle c2_obs, py::handle terms,
                     py::handle columns, py::handle br_kwargs, py::handle axis_weighting);

}  // namespace merivel
