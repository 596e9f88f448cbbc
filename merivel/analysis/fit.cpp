// The fitting driver and the analysis-level residuals of merivel.analysis.
//
// The driver and the residuals reach the geometry and the fits through the
// merivel.rigorous module and the helpers of this module through its
// attributes, looked up at every call, as Python code naming module globals
// would.

#include "merivel/analysis/fit.hpp"

#include "core/geometry.hpp"
#include "core/pyformat.hpp"
#include "core/residuals.hpp"
#include "core/stats.hpp"
#include "pysupport/arrays.hpp"
#include "pysupport/errors.hpp"
#include "pysupport/lifetime.hpp"
#include "pysupport/pyclass.hpp"
#include "pysupport/text.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

namespace merivel {
namespace {

using pysupport::DoubleArray;

const char* const kConventionFailure =
    "The first-order form of a rotation term does not match the rigorous model (see the table above). The rotation "
    "terms in tessary.py must not be changed: restore that file from the Merivel package.";

py::object own(const char* name) { return analysis_module().attr(name); }

py::module_ rigorous() { return py::module_::import("merivel.rigorous"); }

}  // namespace

// The reference leads to one holder that starts out without a module. Registration has to assign
// the module before anything here calls own(), since br_kwargs, calculate_rms and
// fit_pointing_model all read their attributes through it.
py::object& analysis_module() {
  static py::object& m = pysupport::kept(py::object());
  return m;
}

// Builds a new dictionary on each call, so a fit that changes its copy leaves the next fit
// untouched. The four prior constants are read from the module each time, while the score flag and
// the tolerance are fixed here.
py::dict br_kwargs() {
  py::dict kw;
  kw["alpha_1"] = own("BR_ALPHA_1");
  kw["alpha_2"] = own("BR_ALPHA_2");
  kw["lambda_1"] = own("BR_LAMBDA_1");
  kw["lambda_2"] = own("BR_LAMBDA_2");
  kw["compute_score"] = true;
  kw["tol"] = 1e-08;
  return kw;
}

// Two routes lead to one flat residual vector. The rigorous route hands named coefficients to the
// Python function and rescales its answer; the first-order route evaluates the design columns and
// multiplies them by the coefficients in core.
py::object compute_residuals(py::object ctx, py::object coef, py::object selected_terms, py::object c1r_obj,
                             py::object c2r_obj, py::object c1a_obj, py::object c2a_obj, bool rigorous_form) {
  py::object cols = ctx.attr("termset")(selected_terms);
  DoubleArray c = pysupport::as_doubles_1d(coef);
  if (rigorous_form) {
    py::dict p;
    py::ssize_t i = 0;
    for (py::handle name : selected_terms) {
      // Names and coefficients are paired in order until the shorter runs out, as zip does: three
      // names with two coefficients give two entries.
      if (i >= c.size()) break;
      p[name] = py::float_(c.data()[i++]);
    }
    DoubleArray r = pysupport::as_doubles_1d(rigorous().attr("residuals")(
        p, c1r_obj, c2r_obj, c1a_obj, c2a_obj, cols, ctx.attr("mode"), ctx.attr("phi"), ctx.attr("n_inner")));
    DoubleArray out = pysupport::new_vector(static_cast<std::size_t>(r.size()));
    // The Python function's values are negated as well as scaled, so a positive value there comes
    // out negative here. Both changes belong to what callers of this function receive.
    for (py::ssize_t j = 0; j < r.size(); ++j) out.mutable_data()[j] = -r.data()[j] * core::RAD2AS;
    return std::move(out);
  }

  DoubleArray c1r = pysupport::as_doubles_1d(c1r_obj);
  DoubleArray c2r = pysupport::as_doubles_1d(c2r_obj);
  DoubleArray c1a = pysupport::as_doubles_1d(c1a_obj);
  DoubleArray c2a = pysupport::as_doubles_1d(c2a_obj);
  py::tuple design = cols(c1r, c2r);
  const pysupport::ColumnMajorArray x1 = pysupport::as_column_major(design[0]);
  const pysupport::ColumnMajorArray x2 = pysupport::as_column_major(design[1]);
  const std::size_t n = static_cast<std::size_t>(c1r.size());
  // A design result that is not two-dimensional counts as zero columns, so only an empty
  // coefficient vector gets past the next check.
  const std::size_t k = x1.ndim() == 2 ? static_cast<std::size_t>(x1.shape(1)) : 0;
  if (static_cast<std::size_t>(c.size()) != k) {
    throw py::value_error(core::format("{0} coefficients were given for {1} design columns", c.size(), k));
  }
  // The core routine receives bare pointers with just n and k, so each array size has to be proven
  // first. With 50 stars and 7 terms, each design matrix must hold 350 values.
  if (c2r.size() != c1r.size() || c1a.size() != c1r.size() || c2a.size() != c1r.size() ||
      static_cast<std::size_t>(x1.size()) != n * k || static_cast<std::size_t>(x2.size()) != n * k) {
    throw py::value_error("the coordinate arrays and the design columns have different numbers of stars");
  }
  DoubleArray out = pysupport::new_vector(2 * n);
  core::first_order_residuals(n, k, x1.data(), x2.data(), c.data(), c1r.data(), c2r.data(), c1a.data(), c2a.data(),
                              out.mutable_data());
  return std::move(out);
}

py::tuple calculate_rms(py::object ctx, py::object data, py::object selected_terms, py::object coef,
                        bool rigorous_form) {
  py::tuple coords = own("coordinates")(data);
  const std::size_t n = py::len(coords[0]);
  DoubleArray res = pysupport::as_doubles_1d(own("compute_residuals")(
      ctx, coef, selected_terms, coords[0], coords[1], coords[2], coords[3], py::arg("rigorous") = rigorous_form));
  const std::size_t size = static_cast<std::size_t>(res.size());
  // The split point is the star count, held inside the vector. With 50 stars and 100 residuals
  // each axis gets 50; a vector of only 40 would give 40 to the first axis and none to the second.
  const std::size_t first = std::min(n, size);
  return py::make_tuple(core::rms(res.data(), first), core::rms(res.data() + first, size - first));
}

namespace {

// The star whose commanded coordinate 2 is the median (the upper of the
// two middle ones for an even number of stars).
std::size_t check_star(const DoubleArray& c2r) {
  const std::size_t n = static_cast<std::size_t>(c2r.size());
  // With no stars, index 0 is already out of range, so the call has to stop here before a median
  // is sought in an empty array.
  pysupport::check_index(0, 0, static_cast<py::ssize_t>(n));
  return core::median_position(c2r.data(), n);
}

}  // namespace

// Verifies the conventions at one star, fits the first-order model, seeds the rigorous fit with
// its solution and tests whether the two axes are equally noisy. The lambdas below write
// model_lin, model_rig and history through captured references, so the last fit to run decides
// what is returned.
py::tuple fit_pointing_model(py::object ctx, py::object data, py::object selected_terms, py::object say,
                             py::object verbose) {
  py::object source = selected_terms.is_none() ? py::object(ctx.attr("terms")) : selected_terms;
  py::list terms = pysupport::new_list(source);
  py::tuple coords = own("coordinates")(data);
  py::object c1r = coords[0], c2r = coords[1], c1a = coords[2], c2a = coords[3];
  DoubleArray c1 = pysupport::as_doubles_1d(c1r);
  DoubleArray c2 = pysupport::as_doubles_1d(c2r);
  const std::size_t n = static_cast<std::size_t>(c1.size());

  py::object cols = ctx.attr("termset")(terms);
  // This has to come before check_star: an undefined coordinate has no place in an ordering, so a
  // median position could not be relied on.
  cols.attr("check_finite")(c1r, c2r);

  const std::size_t i_chk = check_star(c2);
  const double c1_deg = c1.data()[i_chk] * 180.0 / core::kPi;
  const double c2_deg = c2.data()[i_chk] * 180.0 / core::kPi;
  py::object star = cols.attr("at_star")(py::int_(i_chk));

  py::module_ rig = rigorous();
  py::object verify = rig.attr("verify_conventions");
  auto check = [&](bool loud) {
    return verify(star, terms, py::arg("mode") = ctx.attr("mode"), py::arg("phi") = ctx.attr("phi"),
                  py::arg("verbose") = loud, py::arg("c1_deg") = c1_deg, py::arg("c2_deg") = c2_deg);
  };
  // The quiet pass decides. Only on failure is the same check run again with verbose on, which
  // prints the table that the error message refers to.
  if (!pysupport::truthy(check(false))) {
    check(true);
    pysupport::term_error.raise(kConventionFailure);
  }

  py::object fit_linear = rig.attr("fit_linear");
  py::object fit_bayesian = rig.attr("fit_bayesian");
  py::object model_lin, model_rig, history, p_axes;

  // Stores the model from element 2 and returns element 0, the solution that seeds the rigorous
  // fit. The axis_weighting argument is passed only when wanted, so otherwise the default of
  // fit_linear applies.
  auto first_order = [&](bool weighted) {
    py::tuple out = weighted ? fit_linear(c1r, c2r, c1a, c2a, terms, cols, py::arg("br_kwargs") = own("br_kwargs")(),
                                          py::arg("axis_weighting") = true)
                             : fit_linear(c1r, c2r, c1a, c2a, terms, cols, py::arg("br_kwargs") = own("br_kwargs")());
    model_lin = out[2];
    return py::object(out[0]);
  };
  // Element 1 of the result is the residual vector of both axes, which axes_test later splits at
  // the star count.
  auto rigorous_fit = [&](py::object seed, bool weighted) {
    py::object mode = ctx.attr("mode"), phi = ctx.attr("phi"), n_inner = ctx.attr("n_inner");
    py::tuple out =
        weighted
            ? fit_bayesian(c1r, c2r, c1a, c2a, terms, cols, py::arg("mode") = mode, py::arg("phi") = phi,
                           py::arg("seed") = seed, py::arg("br_kwargs") = own("br_kwargs")(),
                           py::arg("n_inner") = n_inner, py::arg("verbose") = verbose, py::arg("axis_weighting") = true)
            : fit_bayesian(c1r, c2r, c1a, c2a, terms, cols, py::arg("mode") = mode, py::arg("phi") = phi,
                           py::arg("seed") = seed, py::arg("br_kwargs") = own("br_kwargs")(),
                           py::arg("n_inner") = n_inner, py::arg("verbose") = verbose);
    model_rig = out[2];
    history = out[3];
    return py::object(out[1]);
  };
  // Repeats the first-order fit with weights too, so that the rigorous fit starts from a seed of
  // the same weighting. Both models and the history of an earlier unweighted run are replaced.
  auto weighted_fits = [&]() {
    py::object p_lin = first_order(true);
    say("\nRigorous fit, each axis weighted by its own noise level:");
    return rigorous_fit(p_lin, true);
  };

  py::object weighting = ctx.attr("axis_weighting");
  const py::ssize_t n_stars = static_cast<py::ssize_t>(n);
  // With "on" the weighted fits run straight away and the test result is only recorded. Any other
  // setting starts unweighted, and only "auto" can go on to weighted fits.
  if (py::str("on").equal(weighting)) {
    py::object r_rig = weighted_fits();
    p_axes = own("axes_test")(r_rig, n_stars);
  } else {
    py::object p_lin = first_order(false);
    say("\nRigorous fit (iterated Bayesian MAP, seeded from the first-order fit):");
    py::object r_rig = rigorous_fit(p_lin, false);
    p_axes = own("axes_test")(r_rig, n_stars);
    // The comparison is strict: at a level of 0.05, a p-value of 0.03 triggers weighting and 0.05
    // does not. An undefined p-value compares false and keeps the unweighted fits.
    if (py::str("auto").equal(weighting) && p_axes < own("AXES_TEST_LEVEL")) {
      say(core::format(
          "\nThe axes differ (Brown-Forsythe test, {0}): each axis is now weighted by its own noise level.",
          pysupport::str_of(own("fmt_p")(p_axes))));
      // The new residuals are dropped on purpose of the return value: p_axes stays the p-value of
      // the unweighted fit, the one that led to the weighting.
      weighted_fits();
    }
  }
  py::setattr(model_rig, "axis_p_", p_axes);
  py::setattr(model_lin, "axis_p_", p_axes);
  return py::make_tuple(model_rig, model_lin, terms, history);
}

}  // namespace merivel
