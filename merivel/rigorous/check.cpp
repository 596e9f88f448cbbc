/*
 * Reports how well a fitted model is determined, and tests whether analytic design columns agree
 * in sign and size with the numerical forward model. The diagnostics path validates shapes, hands
 * raw arrays to the numerical core, gathers the figures in a dict and prints from that same dict
 * when asked. The convention check works at a single position: it takes the Jacobian of the model
 * there and expects it to be the negative of the first-order columns. Neither path changes the
 * model or the columns it is given.
 */
#include "merivel/rigorous/check.hpp"

#include "core/bayes_diag.hpp"
#include "core/geometry.hpp"
#include "core/pyformat.hpp"
#include "merivel/rigorous/forward.hpp"
#include "merivel/rigorous/rigorous.hpp"
#include "pysupport/arrays.hpp"
#include "pysupport/pyclass.hpp"
#include "pysupport/pyruntime.hpp"
#include "pysupport/text.hpp"

#include <cmath>
#include <string>
#include <vector>

namespace merivel {
namespace {

using pysupport::truthy;

using pysupport::DoubleArray;

// Raises numpy's own exception class, so that Python callers can catch a failed decomposition as
// they would one from numpy. It never returns, which lets the catch blocks below end without a
// value.
[[noreturn]] void raise_linalg_error(const char* message) {
  py::object error = py::module_::import("numpy.linalg").attr("LinAlgError");
  PyErr_SetString(error.ptr(), message);
  throw py::error_already_set();
}

std::string join(const std::vector<std::string>& items, const char* sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? sep : "") + items[i];
  return out;
}

// The evidence: the last of the estimator's scores, or none.
py::object last_score(py::handle model) {
  // The attribute may be absent or empty when the estimator ran without compute_score. Both cases
  // give None, which the printout shows as a dash.
  const py::object scores = py::getattr(model, "scores_", py::none());
  if (scores.is_none() || py::len(scores) == 0) return py::none();
  return py::float_(scores.attr("__getitem__")(-1).cast<double>());
}

// Reads the two standard deviations and the evidence from the dict, so it must be called only
// after those entries are filled in. The remaining figures come straight from the diagnostics
// struct.
void print_diagnostics(const py::dict& out, py::handle label, double alpha, double lam, const py::list& names,
                       const core::BayesDiagnostics& d, double corr_threshold, const py::list& strong) {
  using core::format_float;
  pysupport::print_line("\n  Bayesian diagnostics " + pysupport::str_of(label));
  pysupport::print_line("    alpha  (noise precision)  = " + format_float(alpha, ".6g") +
                        "   -> implied noise sd = " + format_float(out["noise_sd_as"].cast<double>(), ".3f") + "\"");
  pysupport::print_line("    lambda (prior precision)  = " + format_float(lam, ".6g") +
                        "   -> prior sd         = " + format_float(out["prior_sd_as"].cast<double>(), ".1f") + "\"");
  const py::object evidence = out["evidence"];
  pysupport::print_line(
      "    log marginal likelihood   = " +
      (evidence.is_none() ? std::string("-") : core::float_repr(core::round_half_even(evidence.cast<double>(), 3))));
  pysupport::print_line("    effective # parameters    = " + format_float(d.gamma, ".3f") + " of " +
                        std::to_string(names.size()));
  pysupport::print_line("    design condition number   = " + format_float(d.cond, ".4g"));
  std::vector<std::string> items;
  for (std::size_t i = 0; i < names.size(); ++i) {
    items.push_back(pysupport::str_of(names[i]) + " " + format_float(d.shrink(static_cast<Eigen::Index>(i)), ".5f"));
  }
  pysupport::print_line("    shrinkage (1 = prior inactive): " + join(items, "  "));
  if (!strong.empty()) {
    items.clear();
    for (py::handle pair : strong) {
      py::tuple t = py::reinterpret_borrow<py::tuple>(pair);
      items.push_back(pysupport::str_of(t[0]) + "/" + pysupport::str_of(t[1]) + " " +
                      format_float(t[2].cast<double>(), "+.2f"));
    }
    pysupport::print_line("    |corr| > " + core::float_repr(corr_threshold) + ": " + join(items, "  "));
  }
}

}  // namespace

py::dict diagnostics(py::handle model, py::handle D_obj, py::handle terms, py::handle label, double corr_threshold,
                     py::handle printout) {
  const py::list names(py::reinterpret_borrow<py::object>(terms));
  const std::size_t k = names.size();
  if (k == 0) throw py::value_error("diagnostics needs at least one term");
  // The attributes are kept as Python objects for the result, while the doubles beside them serve
  // the arithmetic.
  const py::object alpha_obj = model.attr("alpha_"), lam_obj = model.attr("lambda_");
  const double alpha = as_number(alpha_obj), lam = as_number(lam_obj);
  const DoubleArray D = pysupport::as_doubles(D_obj);
  // The core receives bare pointers and sizes, so a wrong column count would make it misread the
  // rows. The dimension count is tested first because a one-dimensional array has no shape(1); the
  // message then gives 0 columns.
  if (D.ndim() != 2 || static_cast<std::size_t>(D.shape(1)) != k) {
    throw py::value_error(
        core::format("the design matrix must have one column per term: {0} terms, design of {1} "
                     "dimension(s) with {2} column(s)",
                     k, D.ndim(), D.ndim() == 2 ? D.shape(1) : 0));
  }
  const DoubleArray sigma = pysupport::as_doubles(model.attr("sigma_"));
  if (sigma.ndim() != 2 || static_cast<std::size_t>(sigma.shape(0)) != k ||
      static_cast<std::size_t>(sigma.shape(1)) != k) {
    throw py::value_error(core::format("the model's sigma_ must be {0} x {0}, one row and column per term", k));
  }

  core::BayesDiagnostics d;
  try {
    d = core::bayes_diagnostics(D.data(), static_cast<std::size_t>(D.shape(0)), k, alpha, lam, sigma.data());
  } catch (const core::SingularMatrix& e) {
    raise_linalg_error(e.what());
  } catch (const core::SvdNotConverged& e) {
    raise_linalg_error(e.what());
  }

  py::dict shrink;
  // The dict is keyed by term, so a term listed twice keeps only its last value.
  for (std::size_t i = 0; i < k; ++i) shrink[names[i]] = d.shrink(static_cast<Eigen::Index>(i));
  DoubleArray corr = pysupport::new_matrix(k, k);
  std::copy(d.corr.data(), d.corr.data() + k * k, corr.mutable_data());
  py::list strong;
  for (std::size_t i = 0; i < k; ++i) {
    // Starting at i + 1 takes each pair once and leaves out the diagonal. Three terms give the
    // pairs (0,1), (0,2) and (1,2).
    for (std::size_t j = i + 1; j < k; ++j) {
      const double c = d.corr(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j));
      // The comparison is strict and uses the absolute value: with a threshold of 0.9, -0.95 is
      // listed with its sign and exactly 0.9 is not. A NaN is not listed either.
      if (std::fabs(c) > corr_threshold) strong.append(py::make_tuple(names[i], names[j], c));
    }
  }

  py::dict out;
  out["alpha"] = alpha_obj;
  out["lam"] = lam_obj;
  // A precision is an inverse variance in rad^-2, so 1/sqrt gives radians and RAD2AS turns them
  // into arcseconds. For example, alpha = 4.25e10 gives about 4.85e-6 rad, or 1 arcsecond.
  out["noise_sd_as"] = core::RAD2AS / std::sqrt(alpha);
  out["prior_sd_as"] = core::RAD2AS / std::sqrt(lam);
  out["gamma"] = d.gamma;
  out["shrink"] = shrink;
  out["cond"] = d.cond;
  out["n_iter"] = py::getattr(model, "n_iter_", py::none());
  out["evidence"] = last_score(model);
  out["corr"] = corr;
  out["strong"] = strong;
  if (truthy(printout)) print_diagnostics(out, label, alpha, lam, names, d, corr_threshold, strong);
  return out;
}

// Returns true when each term's two numerical derivatives cancel its two design column entries to
// within tol. The verdict is the same whether or not the table is printed.
bool verify_conventions(py::handle columns, py::handle terms, const std::string& mode, py::handle /*phi*/,
                        double c1_deg, double c2_deg, double tol, py::handle verbose) {
  const ModeInfo& info = mode_info(mode);
  const py::list names(py::reinterpret_borrow<py::object>(terms));
  const std::size_t k = names.size();
  Positions star{pysupport::new_vector(1), pysupport::new_vector(1), 1};
  star.c1.mutable_data()[0] = c1_deg * (core::kPi / 180.0);
  star.c2.mutable_data()[0] = c2_deg * (core::kPi / 180.0);

  StarWork work(info, star, &star);
  // The empty dict passes no coefficients, so the derivatives are not taken around a fitted
  // solution. The step of each term is one arcsecond.
  const DoubleArray J = jacobian_matrix(info, py::dict(), names, columns, 1.0 * core::AS, kFlexureMaxPasses, work);
  const DesignColumns cols = call_columns(columns, star.c1, star.c2, 1);
  // One star: the columns' single row, whatever the layout.
  std::vector<double> x1(k), x2(k);
  for (std::size_t j = 0; j < k; ++j) {
    // The columns may come in another order than the terms, so each one is found by name. A term
    // without a column raises here instead of being compared with the wrong one.
    const auto at = cols.names.attr("index")(names[j]).cast<std::size_t>();
    x1[j] = cols.x1.data()[at];
    x2[j] = cols.x2.data()[at];
  }

  const py::set& rot = rotation_names(info);
  const bool loud = truthy(verbose);
  if (loud) {
    pysupport::print_line("\n  convention check  [" + mode + "]  at coord1=" + core::float_repr(c1_deg) +
                          ", coord2=" + core::float_repr(c2_deg));
    pysupport::print_line(
        core::format("  {0:<8}{1:<10}{2:>10}{3:>10}{4:>10}{5:>10}   ok", "term", "kind", "J_1", "-X_1", "J_2", "-X_2"));
  }
  bool ok_all = true;
  const double* j = J.data();
  for (std::size_t i = 0; i < k; ++i) {
    // J is row-major with two rows of k, so with k = 3 term 1 is read from j[1] and j[4].
    // Agreement means J = -X: -0.5 against 0.5 sums to zero and passes. A NaN makes the comparison
    // false and counts as a failure.
    const bool ok = std::fabs(j[i] + x1[i]) < tol && std::fabs(j[k + i] + x2[i]) < tol;
    // The loop goes on after a failure, so that the table shows the state of each term and not
    // just the first bad one.
    ok_all = ok_all && ok;
    if (loud) {
      const std::string name = pysupport::str_of(names[i]);
      const char* kind = rot.contains(names[i]) ? "rotation" : "horizon";
      pysupport::print_line(core::format("  {0:<8}{1:<10}{2:10.4f}{3:10.4f}{4:10.4f}{5:10.4f}   {6}", name, kind, j[i],
                                         -x1[i], j[k + i], -x2[i], ok ? "ok" : "FAIL"));
    }
  }
  if (loud) {
    pysupport::print_line(ok_all ? "  ALL COLUMNS AGREE" : "  MISMATCH -- do not fit until this is resolved");
  }
  return ok_all;
}

}  // namespace merivel
