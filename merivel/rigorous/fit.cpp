/*
 * Estimates the pointing terms with scikit-learn's BayesianRidge, either by repeated linearisation
 * of the full model or from first-order columns alone. Both fits stack the two axes into one
 * system of 2n rows, scale design and target by the same row weights, and hand them to a new
 * estimator on each pass. The iterated fit rebuilds its Jacobian and residuals from the current
 * coefficients, while the linear one keeps its system and refines only the weights. Both finish by
 * attaching the design and the noise figures to the last model.
 */
#include "merivel/rigorous/fit.hpp"

#include "core/geometry.hpp"
#include "core/pyformat.hpp"
#include "core/residuals.hpp"
#include "core/stats.hpp"
#include "merivel/rigorous/forward.hpp"
#include "merivel/rigorous/rigorous.hpp"
#include "pysupport/arrays.hpp"
#include "pysupport/lifetime.hpp"
#include "pysupport/pyclass.hpp"
#include "pysupport/pyruntime.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace merivel {
namespace {

using pysupport::truthy;

using pysupport::DoubleArray;

// Limits for the reweighting in fit_linear: at most 20 passes, ending sooner once no row weight
// moves by 1e-9 or more.
constexpr int kLinearMaxPasses = 20;
constexpr double kWeightsSettled = 1e-09;

// An integer argument as range() takes it: a float is a TypeError.
long long as_index(py::handle obj) {
  PyObject* index = PyNumber_Index(obj.ptr());
  if (!index) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(index).cast<long long>();
}

// rows x k row-major matrix with row i multiplied by w[i].
DoubleArray scale_rows(const double* x, std::size_t rows, std::size_t k, const double* w) {
  DoubleArray out = pysupport::new_matrix(rows, k);
  double* o = out.mutable_data();
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < k; ++j) o[i * k + j] = x[i * k + j] * w[i];
  }
  return out;
}

// The target's counterpart of scale_rows. Both must get the same w, or the two sides of the
// equations would be weighted differently.
DoubleArray scale(const double* y, std::size_t rows, const double* w) {
  DoubleArray out = pysupport::new_vector(rows);
  double* o = out.mutable_data();
  for (std::size_t i = 0; i < rows; ++i) o[i] = y[i] * w[i];
  return out;
}

// A new BayesianRidge with the settings, fitted to (X, y); its coef_ is
// copied into `coef` (k values).
py::object fit_estimator(const py::dict& settings, const DoubleArray& x, const DoubleArray& y, std::size_t k,
                         std::vector<double>& coef) {
  // The import and lookup run only on the first fit; later fits reuse the same class object.
  static const py::object& estimator_class =
      pysupport::kept(py::module_::import("sklearn.linear_model").attr("BayesianRidge"));
  py::object model = estimator_class(**settings);
  model.attr("fit")(x, y);
  const DoubleArray c = pysupport::as_doubles_1d(model.attr("coef_"));
  // Checked before the copy below, which reads exactly k values through a bare pointer.
  if (static_cast<std::size_t>(c.size()) != k) {
    throw py::value_error(core::format("the estimator returned {0} coefficients for {1} terms", c.size(), k));
  }
  coef.assign(c.data(), c.data() + k);
  return model;
}

}  // namespace

// Each pass solves for the full coefficients rather than for a correction, so the zero-centred
// prior acts on the terms themselves and not on the size of a step. Running out of iterations is
// not an error: the last result is returned with converged_ set to False.
py::tuple fit_bayesian(py::handle c1_enc, py::handle c2_enc, py::handle c1_obs, py::handle c2_obs, py::handle terms,
                       py::handle columns, const std::string& mode, py::handle /*phi*/, py::handle seed,
                       py::handle br_kwargs, py::object max_iter, double tol, long long n_inner, py::handle verbose,
                       py::handle axis_weighting) {
  const py::dict settings = estimator_settings(br_kwargs);
  const ModeInfo& info = mode_info(mode);
  ObservedStars stars(info, c1_enc, c2_enc, c1_obs, c2_obs);
  const py::list names(py::reinterpret_borrow<py::object>(terms));
  const long long iterations = as_index(max_iter);
  if (iterations < 1) throw py::value_error("max_iter must be at least 1");
  const bool weighted = truthy(axis_weighting);
  const bool loud = truthy(verbose);

  StarWork& work = stars.work;
  py::dict p;
  for (py::handle t : names) p[t] = 0.0;
  if (truthy(seed)) {
    for (py::handle item : seed.attr("items")()) {
      py::tuple kv(py::reinterpret_borrow<py::object>(item));
      // A seed only replaces the zero start of terms being fitted. Its other names are ignored,
      // and terms it lacks stay at 0.
      if (p.contains(kv[0])) p[kv[0]] = kv[1];
    }
  }

  const std::size_t n = stars.enc.n, rows = 2 * n, k = names.size();
  py::list history;
  py::object model;
  bool converged = false;
  std::vector<double> pv(k), coef(k), dp(k), z(rows);
  const std::vector<double> ones(rows, 1.0);
  for (long long it = 0; it < iterations; ++it) {
    const DoubleArray r = residual_vector(info, p, columns, n_inner, work);
    DoubleArray jac = jacobian_matrix(info, p, names, columns, 1.0 * core::AS, n_inner, work);
    double* J = jac.mutable_data();
    // The Jacobian is the derivative of the residuals, which shrink as the model takes up the
    // offsets. Flipping its sign in place makes it a design matrix whose product with the
    // coefficients predicts the offsets.
    for (std::size_t i = 0; i < rows * k; ++i) J[i] = -J[i];
    for (std::size_t j = 0; j < k; ++j) pv[j] = coefficient(p, names[j]);
    for (std::size_t i = 0; i < rows; ++i) {
      double jp = 0.0;
      for (std::size_t j = 0; j < k; ++j) jp += J[i * k + j] * pv[j];
      // Adding J*p back to the residual makes the solution the new p itself. With one term, J =
      // 0.5, p = 2 and r = 0.1, z is 1.1; without a prior the fit gives 2.2, which is the old
      // value plus the step 0.1/0.5.
      z[i] = r.data()[i] + jp;
    }
    const Weights w = weighted ? weights_of(r.data(), n) : Weights{DoubleArray(), 0.0, 0.0};
    // This points into w or ones, so both must stay alive until the scaled copies below are made.
    const double* wv = weighted ? w.w.data() : ones.data();
    // The estimator only reads its design matrix, so the model keeps the very one it was fitted to.
    const DoubleArray design = scale_rows(J, rows, k, wv);
    model = fit_estimator(settings, design, scale(z.data(), rows, wv), k, coef);
    model.attr("design_") = design;
    // The step is taken against pv, the values this pass was linearised around, before p receives
    // the new ones.
    for (std::size_t j = 0; j < k; ++j) dp[j] = coef[j] - pv[j];
    for (std::size_t j = 0; j < k; ++j) p[names[j]] = coef[j];
    const double step_as = core::largest_abs(dp.data(), k) * core::RAD2AS;
    // These residuals were computed before the update, so a record pairs the RMS of the incoming
    // coefficients with the step that followed. Record 0 therefore shows the RMS of the starting
    // values.
    const double rms = core::sky_rms(r.data(), n);
    py::dict record;
    record["iter"] = it;
    record["sky_rms"] = rms;
    record["max_step"] = step_as;
    record["alpha"] = model.attr("alpha_");
    record["lam"] = model.attr("lambda_");
    history.append(record);
    if (loud) {
      pysupport::print_line(core::format(
          "    iteration {0}: total RMS {1:.4f} arcsec, largest change of a term {2:.4f} arcsec", it, rms, step_as));
    }
    // The step is held in arcseconds for the log and tol is in radians, hence the conversion. With
    // the tolerance kFitTol, a largest step of 0.0005 arcsec ends the loop and one of 0.002 does
    // not.
    if (step_as * core::AS < tol) {
      converged = true;
      break;
    }
  }

  // The loop's last residuals belong to the coefficients before the final update, so they are
  // computed again for the returned p and the noise figures.
  const DoubleArray r = residual_vector(info, p, columns, n_inner, work);
  const core::AxisNoise noise = core::axis_noise(r.data(), n);
  model.attr("axis_noise_") = py::make_tuple(noise.s1, noise.s2);
  model.attr("axis_weighted_") = weighted;
  model.attr("converged_") = converged;
  model.attr("max_iter_") = max_iter;
  if (loud) {
    const double rms = core::sky_rms(r.data(), n);
    pysupport::print_line(converged ? core::format("    converged: total RMS {0:.4f} arcsec", rms)
                                    : core::format("    WARNING: not converged after {0} iterations: total RMS "
                                                   "{1:.4f} arcsec",
                                                   iterations, rms));
  }
  return py::make_tuple(p, r, model, history);
}

// Needs no starting values, because the columns do not depend on the coefficients. Only the axis
// weights can call for more than one pass.
py::tuple fit_linear(py::handle c1_enc, py::handle c2_enc, py::handle c1_obs, py::handle c2_obs, py::handle terms,
                     py::handle columns, py::handle br_kwargs, py::handle axis_weighting) {
  const py::dict settings = estimator_settings(br_kwargs);
  const Positions enc = positions(c1_enc, c2_enc, "c1_enc and c2_enc");
  const Positions obs = observed_positions(c1_obs, c2_obs, enc);
  const py::list names(py::reinterpret_borrow<py::object>(terms));
  const bool weighted = truthy(axis_weighting);
  const std::size_t n = enc.n, rows = 2 * n, k = names.size();

  const DesignColumns cols = call_columns(columns, enc.c1, enc.c2, n);
  std::vector<std::size_t> at(k);
  for (std::size_t j = 0; j < k; ++j) at[j] = cols.names.attr("index")(names[j]).cast<std::size_t>();

  // The estimator keeps getting row-major matrices, so that its figures
  // cannot move with a BLAS that rounds the two layouts differently; this
  // stacked copy is made once per fit either way.
  DoubleArray X = pysupport::new_matrix(rows, k);
  double* x = X.mutable_data();
  for (std::size_t j = 0; j < k; ++j) {
    // The columns lie one after another, n values each, so with n = 100 the column at index 2
    // starts at 200.
    const double* x1 = cols.x1.data() + at[j] * n;
    const double* x2 = cols.x2.data() + at[j] * n;
    for (std::size_t i = 0; i < n; ++i) {
      // Star i fills row i for the first axis and row n + i for the second: with n = 100, star 5
      // has rows 5 and 105. Y, w and r follow the same order.
      x[i * k + j] = x1[i];
      x[(n + i) * k + j] = x2[i];
    }
  }
  std::vector<double> Y(rows);
  for (std::size_t i = 0; i < n; ++i) {
    // The cosine turns a difference in the first coordinate into an angle on the sky: 10 arcsec at
    // c2 = 60 degrees counts as 5. The second coordinate needs no such factor.
    Y[i] = core::angdiff(obs.c1.data()[i], enc.c1.data()[i]) * std::cos(enc.c2.data()[i]);
    Y[n + i] = obs.c2.data()[i] - enc.c2.data()[i];
  }

  std::vector<double> w(rows, 1.0), coef(k);
  DoubleArray r = pysupport::new_vector(rows);
  py::object model;
  const int passes = weighted ? kLinearMaxPasses : 1;
  for (int pass = 0; pass < passes; ++pass) {
    // Each pass scales the original x and Y, so the weights replace one another and do not
    // multiply up. The first pass runs with all weights at one.
    model = fit_estimator(settings, scale_rows(x, rows, k, w.data()), scale(Y.data(), rows, w.data()), k, coef);
    double* rv = r.mutable_data();
    for (std::size_t i = 0; i < rows; ++i) {
      double xc = 0.0;
      for (std::size_t j = 0; j < k; ++j) xc += x[i * k + j] * coef[j];
      // Residuals come from the unscaled system, so the next weights and the returned r are in
      // radians on the sky.
      rv[i] = Y[i] - xc;
    }
    if (!weighted) break;
    const Weights next = weights_of(rv, n);
    std::vector<double> diff(rows);
    for (std::size_t i = 0; i < rows; ++i) diff[i] = next.w.data()[i] - w[i];
    const bool settled = core::largest_abs(diff.data(), rows) < kWeightsSettled;
    // The new weights are stored before the loop can end, so design_ below is scaled with those
    // derived from the last fit's residuals.
    w.assign(next.w.data(), next.w.data() + rows);
    if (settled) break;
  }

  model.attr("design_") = scale_rows(x, rows, k, w.data());
  const core::AxisNoise noise = core::axis_noise(r.data(), n);
  model.attr("axis_noise_") = py::make_tuple(noise.s1, noise.s2);
  model.attr("axis_weighted_") = weighted;
  py::dict p;
  for (std::size_t j = 0; j < k; ++j) p[names[j]] = coef[j];
  return py::make_tuple(p, r, model);
}

py::dict estimator_settings(py::handle br_kwargs) {
  py::dict settings = truthy(br_kwargs) ? copy_mapping(br_kwargs) : py::dict();
  const auto fill = [&settings](const char* key, py::object value) {
    if (!settings.contains(key)) settings[key] = value;
  };
  // The residuals in both fits use the coefficients alone, so an intercept would be left out of
  // them.
  fill("fit_intercept", py::bool_(false));
  // Without this the estimator records no scores, and diagnostics would report no evidence.
  fill("compute_score", py::bool_(true));
  fill("tol", py::float_(1e-08));
  // The data are in radians, so the rates must be tiny: 1e-6 square arcseconds is about 2.35e-17
  // rad^2. The library's default of 1e-6, taken as rad^2, would swamp arcsecond-sized residuals.
  fill("alpha_2", py::float_(kHyperRate));
  fill("lambda_2", py::float_(kHyperRate));
  return settings;
}

}  // namespace merivel
