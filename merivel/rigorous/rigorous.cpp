/*
 * Binds the rigorous model to Python and supplies the lookups that the forward model and the
 * Jacobian lean on. A mode arrives from Python as a string and is resolved to an entry of
 * core::kModes; the address of that entry then serves as the index into tables of Python names
 * built on first use. Coefficients are read from the caller's map, a missing name counting as
 * zero, and those of the rotation terms become signed angles for the geometry code. The name
 * tables are the only state kept between calls, and they are not changed once built.
 */
#include "merivel/rigorous/rigorous.hpp"

#include "merivel/rigorous/check.hpp"
#include "merivel/rigorous/fit.hpp"
#include "merivel/rigorous/forward.hpp"
#include "pysupport/arrays.hpp"
#include "pysupport/errors.hpp"
#include "pysupport/lifetime.hpp"

#include <array>
#include <cmath>
#include <cstring>

namespace merivel {
namespace {

using pysupport::DoubleArray;

// Copies core::kModes into nested dicts, mode name to its "rotation", "sign" and "roll_offset"
// entries, the first two keyed by the same term names. The C++ code goes on reading core::kModes,
// so changing this dict from Python has no effect on the calculations.
py::dict modes_table() {
  py::dict modes;
  for (const ModeInfo& info : core::kModes) {
    py::dict rotation, sign;
    for (const RotationTerm& t : info.rotation) {
      rotation[t.term] = t.slot;
      sign[t.term] = t.sign;
    }
    py::dict cfg;
    cfg["rotation"] = rotation;
    cfg["sign"] = sign;
    cfg["roll_offset"] = info.roll_offset;
    modes[info.name] = cfg;
  }
  return modes;
}

// Fills a 3 x 3 matrix that turns the axes rather than the vector: about the first axis with t =
// pi/2, the column vector (0, 0, 1) becomes (0, 1, 0), and (0, 1, 0) becomes (0, 0, -1). Flipping
// the sign of t gives the transpose, which is also the inverse.
py::array_t<double> rotation_matrix(double t, bool about_first) {
  py::array_t<double> r({3, 3});
  auto v = r.mutable_unchecked<2>();
  const double c = std::cos(t), s = std::sin(t);
  const double r1[3][3] = {{1.0, 0.0, 0.0}, {0.0, c, s}, {0.0, -s, c}};
  const double r2[3][3] = {{c, 0.0, -s}, {0.0, 1.0, 0.0}, {s, 0.0, c}};
  for (py::ssize_t i = 0; i < 3; ++i) {
    for (py::ssize_t j = 0; j < 3; ++j) v(i, j) = about_first ? r1[i][j] : r2[i][j];
  }
  return r;
}

py::array_t<double> rotation_about_first(double t) { return rotation_matrix(t, true); }
py::array_t<double> rotation_about_second(double t) { return rotation_matrix(t, false); }

// Applies the rotation step alone, with no additive corrections and no flexure passes. Unlike
// forward, which shapes each output after its own input, both outputs here take the shape of c1.
py::tuple rotate_py(py::handle c1_obj, py::handle c2_obj, py::handle p, const std::string& mode) {
  const ModeInfo& info = mode_info(mode);
  DoubleArray c1 = pysupport::as_doubles(c1_obj);
  DoubleArray c2 = pysupport::as_doubles(c2_obj);
  // Must come before the rotation step, which is told only c1's size and reads that many values
  // from c2 as well.
  pysupport::check_same_length(c1, c2);
  const std::vector<py::ssize_t> shape(c1.shape(), c1.shape() + c1.ndim());
  DoubleArray c1_geo(shape), c2_geo(shape);
  core::rotation_step(geometry_slots(info, p), info.roll_offset, static_cast<std::size_t>(c1.size()), c1.data(),
                      c2.data(), c1_geo.mutable_data(), c2_geo.mutable_data());
  return py::make_tuple(c1_geo, c2_geo);
}

}  // namespace

// Element-wise angle difference with numpy's broadcasting rules. Two zero-dimensional inputs give
// a plain Python float, anything else an array. For example, a = 3.1 and b = -3.1 differ by 6.2,
// which wraps to about -0.083.
py::object angdiff_broadcast(py::handle a_obj, py::handle b_obj) {
  DoubleArray a = pysupport::as_doubles(a_obj);
  DoubleArray b = pysupport::as_doubles(b_obj);
  if (a.ndim() == 0 && b.ndim() == 0) return py::float_(core::angdiff(*a.data(), *b.data()));
  // The numbers of dimensions are compared first, because std::equal reads a.ndim() entries from
  // b's shape too. Equal shapes skip the import of numpy and the broadcast.
  const bool same = a.ndim() == b.ndim() && std::equal(a.shape(), a.shape() + a.ndim(), b.shape());
  if (!same) {
    py::tuple both = py::module_::import("numpy").attr("broadcast_arrays")(a, b);
    // Converted again because broadcast_arrays may return views that repeat elements through zero
    // strides, while the loop below walks plain consecutive values. Incompatible shapes have
    // already raised numpy's own error by this point.
    a = pysupport::as_doubles(both[0]);
    b = pysupport::as_doubles(both[1]);
  }
  DoubleArray out(std::vector<py::ssize_t>(a.shape(), a.shape() + a.ndim()));
  const double* pa = a.data();
  const double* pb = b.data();
  double* po = out.mutable_data();
  for (py::ssize_t i = 0; i < out.size(); ++i) po[i] = core::angdiff(pa[i], pb[i]);
  return std::move(out);
}

// An unknown mode surfaces in Python as a KeyError carrying the name. Callers should keep the
// result as a reference: rotation_names and geometry_slots work out the mode's index from its
// address, so a copied ModeInfo would not do.
const ModeInfo& mode_info(const std::string& mode) {
  if (const ModeInfo* info = core::find_mode(mode)) return *info;
  throw py::key_error(mode);
}

// The returned set is shared by all callers for the same mode, so it must not be modified.
const py::set& rotation_names(const ModeInfo& mode) {
  // One set per mode, made once: it is only ever looked into.
  static const std::array<py::set, 2>& sets = pysupport::kept([] {
    std::array<py::set, 2> made;
    for (std::size_t m = 0; m < made.size(); ++m) {
      for (const RotationTerm& t : core::kModes[m].rotation) made[m].add(py::str(t.term));
    }
    return made;
  }());
  // Subtracting the start of kModes from the entry's address gives its index, 0 for the first mode
  // and 1 for the second.
  return sets[static_cast<std::size_t>(&mode - core::kModes.data())];
}

double as_number(py::handle value) {
  const double v = PyFloat_AsDouble(value.ptr());
  // PyFloat_AsDouble returns -1.0 on failure, but -1.0 is also a valid coefficient; only a pending
  // Python error tells the two apart.
  if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return v;
}

// An exact dict is read directly; a dict subclass or other mapping goes through its own get
// method, so an override is respected. Either way an absent name gives 0.0, while a stored value
// that cannot become a float, such as None, raises.
double coefficient(py::handle p, const char* name) {
  if (PyDict_CheckExact(p.ptr())) {
    PyObject* v = PyDict_GetItemString(p.ptr(), name);  // borrowed
    return v ? as_number(v) : 0.0;
  }
  return as_number(p.attr("get")(name, 0.0));
}

// Takes a name that is already a Python object, so no string is built for each lookup.
double coefficient(py::handle p, py::handle name) {
  if (PyDict_CheckExact(p.ptr())) {
    PyObject* v = PyDict_GetItemWithError(p.ptr(), name.ptr());  // borrowed
    // A null result means either a missing key or a failed lookup, such as an unhashable name. The
    // second must raise instead of passing for a zero coefficient.
    if (!v && PyErr_Occurred()) throw py::error_already_set();
    return v ? as_number(v) : 0.0;
  }
  return as_number(p.attr("get")(name, 0.0));
}

// The result is a plain dict whatever mapping p is, which lets jacobian_matrix use the PyDict
// functions on it and coefficient take its direct path. The copy is shallow, but replacing or
// deleting entries in it leaves p as it was.
py::dict copy_mapping(py::handle p) {
  PyObject* copy = PyDict_CheckExact(p.ptr()) ? PyDict_Copy(p.ptr())
                                              : PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyDict_Type), p.ptr());
  if (!copy) throw py::error_already_set();
  // Both calls above return a new reference, so it is taken over here without another increment.
  return py::reinterpret_steal<py::dict>(copy);
}

// Collects the angles of the mode's rotation terms, each in the field its slot text names.
// forward_into compares the result with that of the previous evaluation to decide whether the
// geometric position can be reused.
core::GeometrySlots geometry_slots(const ModeInfo& mode, py::handle p) {
  // The names as str objects, made once: looked up at every evaluation.
  static const std::array<std::array<py::object, 4>, 2>& keys = pysupport::kept([] {
    std::array<std::array<py::object, 4>, 2> made;
    for (std::size_t m = 0; m < made.size(); ++m) {
      // The inner array has room for four names, so the bound here, the array type and the number
      // of rotation terms in a mode have to change together.
      for (std::size_t i = 0; i < 4; ++i) made[m][i] = pysupport::interned(core::kModes[m].rotation[i].term);
    }
    return made;
  }());
  const auto& names = keys[static_cast<std::size_t>(&mode - core::kModes.data())];
  core::GeometrySlots g;
  for (std::size_t i = 0; i < mode.rotation.size(); ++i) {
    const RotationTerm& t = mode.rotation[i];
    // The angle is the coefficient with the term's sign reversed: sign +1 and coefficient 2e-5
    // give -2e-5, sign -1 gives +2e-5.
    const double value = (-t.sign) * coefficient(p, names[i]);
    // Slots are matched by their characters, since equal literals need not share an address. A
    // slot text outside these four would leave every field untouched.
    if (std::strcmp(t.slot, "CA") == 0) g.ca = value;
    if (std::strcmp(t.slot, "NP") == 0) g.np = value;
    if (std::strcmp(t.slot, "AN") == 0) g.an = value;
    if (std::strcmp(t.slot, "AW") == 0) g.aw = value;
  }
  return g;
}

namespace {

// Signatures in the docstring's first line, so that inspect.signature sees
// the real parameter names and defaults.
const char* const kForwardDoc =
    "forward(c1_enc, c2_enc, p, columns, mode, phi=None, n_inner=50)\n--\n\n"
    "Predicted true positions (c1_sky, c2_sky), radians, for the encoder readings and the coefficient map p: the "
    "rotation terms applied exactly, every other selected term added as a correction, flexure terms iterated "
    "until two passes agree within FLEXURE_TOL. Raises ConvergenceError when they never do.";
const char* const kCorrectionsDoc =
    "_corrections(p, columns, c1_enc, c2_enc, c1_arg, c2_arg, flexure, rot)\n--\n\n"
    "The summed additive corrections (d1, d2) of the non-rotation terms, radians, as real angles.";
const char* const kResidualsDoc =
    "residuals(p, c1_enc, c2_enc, c1_obs, c2_obs, columns, mode, phi=None, n_inner=50)\n--\n\n"
    "The rigorous residual vector, radians, observed minus predicted: the coordinate-1 residuals times "
    "cos(c2_obs), then the coordinate-2 residuals.";
const char* const kSkyRmsDoc =
    "sky_rms(r)\n--\n\n"
    "RMS of the stars' total on-sky offsets of a residual vector, arcseconds.";
// The defaults in these signature lines are plain text. They must be kept equal by hand to the
// py::arg defaults in register_rigorous, here step to one arcsecond in radians and n_inner to
// kFlexureMaxPasses.
const char* const kJacobianDoc =
    "jacobian(p, terms, c1_enc, c2_enc, c1_obs, c2_obs, columns, mode, phi=None, step=4.84813681109536e-06, "
    "n_inner=50)\n--\n\n"
    "Central-difference derivative of the residual vector with respect to the coefficients of `terms`: a "
    "(2n, k) array, columns in the order of `terms`. p is not changed.";
const char* const kAxisWeightsDoc =
    "axis_weights(r, n)\n--\n\n"
    "(w, s1, s2): per-row weights ref / s1 (first n) and ref / s2 (last n) bringing both axes to the pooled "
    "noise level ref, and the RMS of each half of r, radians. When s1 or s2 is exactly zero every weight is 1.0.";

const char* const kFitBayesianDoc =
    "fit_bayesian(c1_enc, c2_enc, c1_obs, c2_obs, terms, columns, mode, phi=None, seed=None, br_kwargs=None, "
    "max_iter=15, tol=4.84813681109536e-09, n_inner=50, verbose=True, axis_weighting=False)\n--\n\n"
    "Rigorous fit by iterated linearisation: each iteration fits a new BayesianRidge to the Jacobian and the "
    "pseudo-observations at the current coefficients, until the largest change is below tol. Returns "
    "(p, r, model, history).";
const char* const kFitLinearDoc =
    "fit_linear(c1_enc, c2_enc, c1_obs, c2_obs, terms, columns, br_kwargs=None, axis_weighting=False)\n--\n\n"
    "First-order fit of the design columns at the encoder positions with BayesianRidge; with axis weighting the "
    "fit is repeated until the per-axis weights settle. Returns (p, r, model).";

const char* const kDiagnosticsDoc =
    "diagnostics(model, D, terms, label='', corr_threshold=0.8, printout=True)\n--\n\n"
    "The diagnostics map of a fitted Bayesian model: precisions and the widths they imply, shrinkage per term, "
    "effective number of parameters, condition number of D, evidence, posterior correlations and the strongly "
    "correlated pairs; printed as a console block when printout is true.";
const char* const kConventionsDoc =
    "verify_conventions(columns, terms, mode, phi=None, c1_deg=37.0, c2_deg=55.0, tol=0.0001, verbose=True)\n--\n\n"
    "True when, at zero coefficients and the given position, the Jacobian of the rigorous residuals equals minus "
    "the first-order design columns for every term, within tol; prints the table when verbose.";

}  // namespace

// Fills the module. pybind11 converts each default when def runs, so any type a default needs must
// be known to Python by then.
void register_rigorous(py::module_& m) {
  m.attr("AS") = core::AS;
  m.attr("RAD2AS") = core::RAD2AS;
  m.attr("MODES") = modes_table();
  m.def("R1", &rotation_about_first, py::arg("t"),
        "Rotation about the first axis: [[1, 0, 0], [0, cos t, sin t], [0, -sin t, cos t]].");
  m.def("R2", &rotation_about_second, py::arg("t"),
        "Rotation about the second axis: [[cos t, 0, -sin t], [0, 1, 0], [sin t, 0, cos t]].");
  m.def("angdiff", &angdiff_broadcast, py::arg("a"), py::arg("b"),
        "((a - b + pi) mod 2pi) - pi: the difference of two angles in [-pi, pi), radians.");
  m.def("_rotate", &rotate_py, py::arg("c1_enc"), py::arg("c2_enc"), py::arg("p"), py::arg("mode"),
        "The geometric position (c1_geo, c2_geo) that the rotation terms of p give for the encoder reading.");

  // Affects only the definitions that follow, whose docstrings carry their own signature line; the
  // four above keep the signature pybind11 generates. The setting lasts until this object goes out
  // of scope at the end of the function.
  py::options options;
  options.disable_function_signatures();
  // Published for reading. The flexure loop uses the C++ constants and the defaults below are
  // fixed at registration, so rebinding these attributes in Python changes neither.
  m.attr("FLEXURE_TOL") = kFlexureTol;
  m.attr("FLEXURE_MAX_PASSES") = kFlexureMaxPasses;
  // The flexure loop raises through this same object when it does not settle, so the exception is
  // defined along with the functions that can raise it.
  pysupport::convergence_error.define(m);
  // phi is accepted but not read by forward, residuals or jacobian.
  m.def("forward", &forward, py::arg("c1_enc"), py::arg("c2_enc"), py::arg("p"), py::arg("columns"), py::arg("mode"),
        py::arg("phi") = py::none(), py::arg("n_inner") = kFlexureMaxPasses, kForwardDoc);
  m.def("_corrections", &corrections, py::arg("p"), py::arg("columns"), py::arg("c1_enc"), py::arg("c2_enc"),
        py::arg("c1_arg"), py::arg("c2_arg"), py::arg("flexure"), py::arg("rot"), kCorrectionsDoc);
  m.def("residuals", &residuals, py::arg("p"), py::arg("c1_enc"), py::arg("c2_enc"), py::arg("c1_obs"),
        py::arg("c2_obs"), py::arg("columns"), py::arg("mode"), py::arg("phi") = py::none(),
        py::arg("n_inner") = kFlexureMaxPasses, kResidualsDoc);
  m.def("sky_rms", &sky_rms, py::arg("r"), kSkyRmsDoc);
  // The step is in radians and is taken to both sides of each coefficient, so every column costs
  // two full residual evaluations.
  m.def("jacobian", &jacobian, py::arg("p"), py::arg("terms"), py::arg("c1_enc"), py::arg("c2_enc"), py::arg("c1_obs"),
        py::arg("c2_obs"), py::arg("columns"), py::arg("mode"), py::arg("phi") = py::none(),
        py::arg("step") = 1.0 * core::AS, py::arg("n_inner") = kFlexureMaxPasses, kJacobianDoc);
  m.def("axis_weights", &axis_weights, py::arg("r"), py::arg("n"), kAxisWeightsDoc);

  m.attr("HYPER_RATE") = kHyperRate;
  m.attr("FIT_TOL") = kFitTol;
  m.attr("FIT_MAX_ITER") = kFitMaxIter;
  m.def("fit_bayesian", &fit_bayesian, py::arg("c1_enc"), py::arg("c2_enc"), py::arg("c1_obs"), py::arg("c2_obs"),
        py::arg("terms"), py::arg("columns"), py::arg("mode"), py::arg("phi") = py::none(),
        py::arg("seed") = py::none(), py::arg("br_kwargs") = py::none(), py::arg("max_iter") = kFitMaxIter,
        py::arg("tol") = kFitTol, py::arg("n_inner") = kFlexureMaxPasses, py::arg("verbose") = true,
        py::arg("axis_weighting") = false, kFitBayesianDoc);
  m.def("fit_linear", &fit_linear, py::arg("c1_enc"), py::arg("c2_enc"), py::arg("c1_obs"), py::arg("c2_obs"),
        py::arg("terms"), py::arg("columns"), py::arg("br_kwargs") = py::none(), py::arg("axis_weighting") = false,
        kFitLinearDoc);

  m.def("diagnostics", &diagnostics, py::arg("model"), py::arg("D"), py::arg("terms"), py::arg("label") = "",
        py::arg("corr_threshold") = 0.8, py::arg("printout") = true, kDiagnosticsDoc);
  m.def("verify_conventions", &verify_conventions, py::arg("columns"), py::arg("terms"), py::arg("mode"),
        py::arg("phi") = py::none(), py::arg("c1_deg") = 37.0, py::arg("c2_deg") = 55.0, py::arg("tol") = 0.0001,
        py::arg("verbose") = true, kConventionsDoc);
}

}  // namespace merivel
