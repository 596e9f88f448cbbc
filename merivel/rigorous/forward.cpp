#include "merivel/rigorous/forward.hpp"

#include "core/geometry.hpp"
#include "core/pyformat.hpp"
#include "core/residuals.hpp"
#include "merivel/model/termset.hpp"
#include "pysupport/errors.hpp"
#include "pysupport/npmath.hpp"
#include "pysupport/pyclass.hpp"
#include "pysupport/pyruntime.hpp"
#include "pysupport/text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace merivel {
namespace {

using pysupport::DoubleArray;

std::vector<py::ssize_t> shape_of(const DoubleArray& a) { return {a.shape(), a.shape() + a.ndim()}; }

bool contains(py::handle container, py::handle item) {
  const int found = PySequence_Contains(container.ptr(), item.ptr());
  if (found < 0) throw py::error_already_set();
  return found == 1;
}

void cosines(const DoubleArray& a, std::vector<double>& c) {
  c.resize(static_cast<std::size_t>(a.size()));
  const double* x = a.data();
  for (std::size_t i = 0; i < c.size(); ++i) c[i] = std::cos(x[i]);
}

// numpy.cos, as the term set computes the projection of its X1 columns.
void numpy_cosines(const double* x, std::size_t n, std::vector<double>& c) {
  c.resize(n);
  pysupport::npmath::cos(x, c.data(), n);
}

// Which terms contribute to the corrections, with their coefficients, and
// whether an active flexure term needs the columns at the flexure position.
// Within one forward evaluation p, flexure and rot do not change, so a plan
// holds for every call that returns the very same name objects again.
struct PlannedTerm {
  std::size_t column;
  double c;
  bool flexure;
};

struct CorrectionPlan {
  py::list names;  // a copy, holding the names alive, so their identity is a fair test
  std::vector<PlannedTerm> terms;
  bool need_f = false;

  bool made_for(const py::list& other) const {
    if (!names || names.size() != other.size()) return false;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i].ptr() != other[i].ptr()) return false;
    }
    return true;
  }
};

void make_plan(CorrectionPlan& plan, const py::list& names, py::handle p, py::handle flexure, py::handle rot) {
  plan.names = pysupport::new_list(names);
  plan.terms.clear();
  plan.need_f = false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    py::handle name = names[i];
    const bool is_flexure = contains(flexure, name);
    const double c = coefficient(p, name);
    if (is_flexure && c != 0.0) plan.need_f = true;
    if (contains(rot, name) || c == 0.0) continue;
    plan.terms.push_back({i, c, is_flexure});
  }
}

// One evaluation of the term set at n positions, as the corrections read
// it. A TermSet itself is evaluated without its Python results (the same
// library calls and checks; the X1 columns are formed as the call would
// form them, in the sums); any other term set is called.
struct Evaluation {
  bool direct = false;
  model::TermValues values;
  DesignColumns design;

  const py::list& names() const { return direct ? values.names : design.names; }
};

void evaluate_columns(py::handle columns, py::handle c1, py::handle c2, std::size_t n, Evaluation& out) {
  out.direct = model::is_plain_termset(columns);
  if (out.direct) {
    model::termset_values(columns, model::coordinates(c1), model::coordinates(c2), out.values);
  } else {
    out.design = call_columns(columns, c1, c2, n);
  }
}

// The cosines of coordinate 2 where the columns of one evaluation were
// made: `projection` (numpy's, as the term set projects X1) and `divisor`
// (what the forward model divides the projection out with).
struct ColumnCosines {
  const double* projection;
  const double* divisor;
};

core::TermCorrection term_correction(const PlannedTerm& t, const Evaluation& at, const ColumnCosines& cos,
                                     std::size_t n) {
  core::TermCorrection term{t.c, nullptr, 0.0, nullptr, cos.divisor, nullptr, 0.0};
  if (at.direct) {
    const core::Correction& first = at.values.corrections[2 * t.column];
    const core::Correction& second = at.values.corrections[2 * t.column + 1];
    term.x1 = first.data;
    term.v1 = first.value;
    term.projection = cos.projection;
    term.x2 = second.data;
    term.v2 = second.value;
  } else {
    term.x1 = at.design.x1.data() + t.column * n;
    term.x2 = at.design.x2.data() + t.column * n;
  }
  return term;
}

// The summed additive corrections of every selected term that is not a
// rotation term, as real angles: encoder terms from the columns at the
// reading, flexure terms from the columns at (c1_arg, c2_arg).
void sum_term_corrections(py::handle p, py::handle columns, const Positions& enc, py::handle c1_arg, py::handle c2_arg,
                          const ColumnCosines& at_reading, const ColumnCosines& at_flexure, py::handle flexure,
                          py::handle rot, CorrectionPlan& plan, double* d1, double* d2) {
  const std::size_t n = enc.n;
  Evaluation at_enc;
  evaluate_columns(columns, enc.c1, enc.c2, n, at_enc);
  if (!plan.made_for(at_enc.names())) make_plan(plan, at_enc.names(), p, flexure, rot);
  const std::size_t k = at_enc.names().size();
  std::optional<Evaluation> at_arg;
  if (plan.need_f) {
    at_arg.emplace();
    evaluate_columns(columns, c1_arg, c2_arg, n, *at_arg);
    if (at_arg->names().size() != k) {
      throw py::value_error(core::format(
          "the term set returned {0} design columns at the current estimate but {1} at the encoder reading",
          at_arg->names().size(), k));
    }
  }
  std::vector<core::TermCorrection> terms;
  terms.reserve(plan.terms.size());
  for (const PlannedTerm& t : plan.terms) {
    terms.push_back(t.flexure ? term_correction(t, *at_arg, at_flexure, n) : term_correction(t, at_enc, at_reading, n));
  }
  core::sum_corrections(n, terms.data(), terms.size(), d1, d2);
}

[[noreturn]] void raise_not_settled(const py::list& active, long long passes, const ModeInfo& mode,
                                    const Positions& enc) {
  std::string where;
  if (std::string(mode.name) == "azel") {
    double lowest = std::numeric_limits<double>::infinity();
    const double* c2 = enc.c2.data();
    for (std::size_t i = 0; i < enc.n; ++i) {
      const double deg = c2[i] * (180.0 / core::kPi);
      if (std::isnan(deg)) {
        lowest = deg;
        break;
      }
      lowest = std::min(lowest, deg);
    }
    where = core::format(" (lowest elevation in the data: {0:.1f} deg)", lowest);
  }
  const std::string names = pysupport::str_of(py::str(", ").attr("join")(active));
  pysupport::convergence_error.raise(
      core::format("The flexure term(s) {0} did not settle after {1} passes. The data probably reach too close to "
                   "the horizon for them{2}. Remove the lowest stars, or the term, or raise flexure_max_passes in "
                   "the settings file.",
                   names, passes, where));
}

}  // namespace

Positions positions(py::handle c1, py::handle c2, const char* what) {
  Positions pos{pysupport::as_doubles(c1), pysupport::as_doubles(c2), 0};
  if (pos.c1.size() != pos.c2.size()) {
    throw py::value_error(
        core::format("{0} must have the same number of values (got {1} and {2})", what, pos.c1.size(), pos.c2.size()));
  }
  pos.n = static_cast<std::size_t>(pos.c1.size());
  return pos;
}

Positions observed_positions(py::handle c1, py::handle c2, const Positions& enc) {
  Positions obs = positions(c1, c2, "c1_obs and c2_obs");
  if (obs.n != enc.n) {
    throw py::value_error(
        core::format("the observed positions must have one value per star: {0} values given for {1} encoder readings",
                     obs.n, enc.n));
  }
  return obs;
}

DesignColumns call_columns(py::handle columns, py::handle c1, py::handle c2, std::size_t n) {
  py::tuple result(columns(c1, c2));
  if (result.size() != 3) {
    throw py::value_error(
        core::format("the term set must return (X1, X2, names); it returned {0} items", result.size()));
  }
  // A list of our own: a term set that hands out one list and changes it
  // later cannot change the names that these columns were made for.
  py::list names = pysupport::new_list(result[2]);
  DesignColumns cols{pysupport::as_column_major(result[0]), pysupport::as_column_major(result[1]), std::move(names), 0};
  cols.k = cols.names.size();
  const auto rows = static_cast<py::ssize_t>(n);
  const auto k = static_cast<py::ssize_t>(cols.k);
  for (const pysupport::ColumnMajorArray* x : {&cols.x1, &cols.x2}) {
    if (x->ndim() != 2 || x->shape(0) != rows || x->shape(1) != k) {
      throw py::value_error(
          core::format("the term set returned design columns of shape {0} and {1} for {2} positions and {3} names; "
                       "expected ({2}, {3}) each",
                       pysupport::shape_text(cols.x1), pysupport::shape_text(cols.x2), n, cols.k));
    }
  }
  return cols;
}

StarWork::StarWork(const ModeInfo& mode, const Positions& enc_, const Positions* obs_)
    : enc(enc_),
      obs(obs_),
      basis(mode.roll_offset, enc_.n, enc_.c1.data(), enc_.c2.data()),
      geo1(enc_.n),
      geo2(enc_.n),
      d1(enc_.n),
      d2(enc_.n),
      sky1(enc_.n),
      sky2(enc_.n) {
  cosines(enc.c2, cos_enc);
  numpy_cosines(enc.c2.data(), enc.n, np_cos_enc);
  if (obs) cosines(obs->c2, cos_obs);
}

ObservedStars::ObservedStars(const ModeInfo& mode, py::handle c1_enc, py::handle c2_enc, py::handle c1_obs,
                             py::handle c2_obs)
    : enc(positions(c1_enc, c2_enc, "c1_enc and c2_enc")),
      obs(observed_positions(c1_obs, c2_obs, enc)),
      work(mode, enc, &obs) {}

void forward_into(const ModeInfo& mode, py::handle p, py::handle columns, long long n_inner, StarWork& work,
                  double* c1_sky, double* c2_sky) {
  const Positions& enc = work.enc;
  const std::size_t n = enc.n;
  const py::set& rot = rotation_names(mode);
  const core::GeometrySlots slots = geometry_slots(mode, p);
  if (!work.geo_valid || !slots.same_as(work.geo_slots)) {
    core::rotate(slots, mode.roll_offset, work.basis, work.geo1.data(), work.geo2.data());
    work.geo_slots = slots;
    work.geo_valid = true;
  }

  const py::object flexure = columns.attr("flexure");
  py::list active;
  for (py::handle name : py::iterable(columns.attr("selected"))) {
    if (contains(flexure, name) && coefficient(p, name) != 0.0) active.append(name);
  }

  // The flexure position of a pass is the prediction of the pass before;
  // the predictions alternate between two buffers, so the one being
  // written is never the one being compared with. The encoder terms divide
  // by the reading's cos c2 (the C library's, computed once); the flexure
  // terms and the stop rule by numpy's cosine of the flexure position.
  py::object c1_arg = enc.c1, c2_arg = enc.c2;
  const ColumnCosines at_reading{work.np_cos_enc.data(), work.cos_enc.data()};
  ColumnCosines at_flexure{work.np_cos_enc.data(), work.np_cos_enc.data()};
  const double *prev1 = nullptr, *prev2 = nullptr;
  int slot = 0;
  const long long passes = std::max(1LL, n_inner);

  CorrectionPlan plan;
  pysupport::FloatErrorsIgnored quiet;
  for (long long pass = 0; pass < passes; ++pass) {
    sum_term_corrections(p, columns, enc, c1_arg, c2_arg, at_reading, at_flexure, flexure, rot, plan, work.d1.data(),
                         work.d2.data());
    if (active.empty()) {
      for (std::size_t i = 0; i < n; ++i) {
        c1_sky[i] = work.geo1[i] + work.d1[i];
        c2_sky[i] = work.geo2[i] + work.d2[i];
      }
      return;
    }
    if (!work.flex_made[slot]) {
      work.flex1[slot] = DoubleArray(shape_of(enc.c1));
      work.flex2[slot] = DoubleArray(shape_of(enc.c2));
      work.flex_made[slot] = true;
    }
    double* s1 = work.flex1[slot].mutable_data();
    double* s2 = work.flex2[slot].mutable_data();
    for (std::size_t i = 0; i < n; ++i) {
      s1[i] = work.geo1[i] + work.d1[i];
      s2[i] = work.geo2[i] + work.d2[i];
    }
    // cos(c2_sky): the projection of the stop rule and, when the loop goes
    // on, the cosine of the next pass's flexure position.
    std::vector<double>& cos_sky = work.cos_sky[slot];
    numpy_cosines(s2, n, cos_sky);
    if (prev1 && core::moved_less_than(kFlexureTol, n, s1, s2, cos_sky.data(), prev1, prev2)) {
      std::copy(s1, s1 + n, c1_sky);
      std::copy(s2, s2 + n, c2_sky);
      return;
    }
    prev1 = s1;
    prev2 = s2;
    at_flexure = {cos_sky.data(), cos_sky.data()};
    c1_arg = work.flex1[slot];
    c2_arg = work.flex2[slot];
    slot ^= 1;
  }
  active.attr("sort")();
  raise_not_settled(active, passes, mode, enc);
}

void residuals_into(const ModeInfo& mode, py::handle p, py::handle columns, long long n_inner, StarWork& work,
                    double* r) {
  forward_into(mode, p, columns, n_inner, work, work.sky1.data(), work.sky2.data());
  const Positions& obs = *work.obs;
  core::rigorous_residuals(work.enc.n, obs.c1.data(), obs.c2.data(), work.cos_obs.data(), work.sky1.data(),
                           work.sky2.data(), r);
}

DoubleArray residual_vector(const ModeInfo& mode, py::handle p, py::handle columns, long long n_inner, StarWork& work) {
  DoubleArray r = pysupport::new_vector(2 * work.enc.n);
  residuals_into(mode, p, columns, n_inner, work, r.mutable_data());
  return r;
}

DoubleArray jacobian_matrix(const ModeInfo& mode, py::handle p, const py::list& terms, py::handle columns, double step,
                            long long n_inner, StarWork& work) {
  const std::size_t rows = 2 * work.enc.n;
  const std::size_t k = terms.size();
  DoubleArray jac = pysupport::new_matrix(rows, k);
  double* out = jac.mutable_data();
  std::vector<double> rp(rows), rm(rows);
  // The two copies of p are made once: each column moves its term in them
  // and puts the entry back as it was (or takes it out again), so every
  // evaluation sees a copy of p with that one term moved.
  py::dict plus = copy_mapping(p), minus = copy_mapping(p);
  for (std::size_t j = 0; j < k; ++j) {
    py::handle name = terms[j];
    const double value = coefficient(p, name);
    PyObject* held = PyDict_GetItemWithError(plus.ptr(), name.ptr());  // borrowed
    if (!held && PyErr_Occurred()) throw py::error_already_set();
    const py::object before = py::reinterpret_borrow<py::object>(held);
    plus[name] = value + step;
    minus[name] = value - step;
    residuals_into(mode, plus, columns, n_inner, work, rp.data());
    residuals_into(mode, minus, columns, n_inner, work, rm.data());
    for (std::size_t i = 0; i < rows; ++i) out[i * k + j] = (rp[i] - rm[i]) / (2.0 * step);
    if (before) {
      plus[name] = before;
      minus[name] = before;
    } else {
      if (PyDict_DelItem(plus.ptr(), name.ptr()) < 0 || PyDict_DelItem(minus.ptr(), name.ptr()) < 0) {
        throw py::error_already_set();
      }
    }
  }
  return jac;
}

Weights weights_of(const double* r, std::size_t n) {
  const core::AxisNoise noise = core::axis_noise(r, n);
  Weights w{pysupport::new_vector(2 * n), noise.s1, noise.s2};
  core::axis_weights(noise, n, w.w.mutable_data());
  return w;
}

py::tuple forward(py::handle c1_enc, py::handle c2_enc, py::handle p, py::handle columns, const std::string& mode,
                  py::handle /*phi*/, long long n_inner) {
  const ModeInfo& info = mode_info(mode);
  const Positions enc = positions(c1_enc, c2_enc, "c1_enc and c2_enc");
  StarWork work(info, enc, nullptr);
  DoubleArray c1_sky(shape_of(enc.c1)), c2_sky(shape_of(enc.c2));
  forward_into(info, p, columns, n_inner, work, c1_sky.mutable_data(), c2_sky.mutable_data());
  return py::make_tuple(c1_sky, c2_sky);
}

py::tuple corrections(py::handle p, py::handle columns, py::handle c1_enc, py::handle c2_enc, py::handle c1_arg,
                      py::handle c2_arg, py::handle flexure, py::handle rot) {
  const Positions enc = positions(c1_enc, c2_enc, "c1_enc and c2_enc");
  const Positions arg = positions(c1_arg, c2_arg, "c1_arg and c2_arg");
  if (arg.n != enc.n) {
    throw py::value_error(core::format("c1_arg and c2_arg must have {0} values, like c1_enc; got {1}", enc.n, arg.n));
  }
  DoubleArray d1(shape_of(enc.c1)), d2(shape_of(enc.c2));
  // The cosines of a pass of the forward model.
  std::vector<double> cos_enc, np_cos_enc, np_cos_arg;
  cosines(enc.c2, cos_enc);
  numpy_cosines(enc.c2.data(), enc.n, np_cos_enc);
  numpy_cosines(arg.c2.data(), arg.n, np_cos_arg);
  CorrectionPlan plan;
  sum_term_corrections(p, columns, enc, arg.c1, arg.c2, {np_cos_enc.data(), cos_enc.data()},
                       {np_cos_arg.data(), np_cos_arg.data()}, flexure, rot, plan, d1.mutable_data(),
                       d2.mutable_data());
  return py::make_tuple(d1, d2);
}

DoubleArray residuals(py::handle p, py::handle c1_enc, py::handle c2_enc, py::handle c1_obs, py::handle c2_obs,
                      py::handle columns, const std::string& mode, py::handle /*phi*/, long long n_inner) {
  const ModeInfo& info = mode_info(mode);
  ObservedStars stars(info, c1_enc, c2_enc, c1_obs, c2_obs);
  return residual_vector(info, p, columns, n_inner, stars.work);
}

double sky_rms(py::handle r_obj) {
  const DoubleArray r = pysupport::as_doubles_1d(r_obj);
  if (r.ndim() != 1) throw py::value_error("sky_rms needs a one-dimensional residual vector");
  return core::sky_rms(r.data(), static_cast<std::size_t>(r.size()) / 2);
}

DoubleArray jacobian(py::handle p, py::handle terms, py::handle c1_enc, py::handle c2_enc, py::handle c1_obs,
                     py::handle c2_obs, py::handle columns, const std::string& mode, py::handle /*phi*/, double step,
                     long long n_inner) {
  const ModeInfo& info = mode_info(mode);
  ObservedStars stars(info, c1_enc, c2_enc, c1_obs, c2_obs);
  return jacobian_matrix(info, p, py::list(py::reinterpret_borrow<py::object>(terms)), columns, step, n_inner,
                         stars.work);
}

py::tuple axis_weights(py::handle r_obj, long long n) {
  const DoubleArray r = pysupport::as_doubles_1d(r_obj);
  if (n < 0 || r.ndim() != 1 || r.size() != 2 * n) {
    throw py::value_error(
        core::format("axis_weights needs a residual vector of 2n = {0} values; it has {1}", 2 * n, r.size()));
  }
  Weights w = weights_of(r.data(), static_cast<std::size_t>(n));
  return py::make_tuple(w.w, w.s1, w.s2);
}

}  // namespace merivel
