#include "merivel/rigorous/forward.hpp"

#include "core/geometry.hpp"
#include "core/pyformat.hpp"
#include "core/residuals.hpp"
#include "pysupport/errors.hpp"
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

// Which terms contribute to the corrections, with their coefficients, and
// whether an active flexure term needs the columns at the flexure position.
// Within one forward evaluation p, flexure and rot do not change, so a plan
// holds for every call that returns the very same name objects again.
struct CorrectionPlan {
  py::list names;  // keeps the names alive, so their identity is a fair test
  std::vector<core::TermCorrection> terms;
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
  plan.names = names;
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

// The summed additive corrections of every selected term that is not a
// rotation term, as real angles: encoder terms from the columns at the
// reading, flexure terms from the columns at (c1_arg, c2_arg).
void sum_term_corrections(py::handle p, py::handle columns, const Positions& enc, py::handle c1_arg, py::handle c2_arg,
                          const double* cos_arg, py::handle flexure, py::handle rot, const double* cos_enc,
                          CorrectionPlan& plan, double* d1, double* d2) {
  const std::size_t n = enc.n;
  const DesignColumns at_enc = call_columns(columns, enc.c1, enc.c2, n);
  if (!plan.made_for(at_enc.names)) make_plan(plan, at_enc.names, p, flexure, rot);
  const std::size_t k = at_enc.k;
  std::optional<DesignColumns> at_arg;
  if (plan.need_f) {
    at_arg = call_columns(columns, c1_arg, c2_arg, n);
    if (at_arg->k != k) {
      throw py::value_error(core::format(
          "the term set returned {0} design columns at the current estimate but {1} at the encoder reading", at_arg->k,
          k));
    }
  }
  const core::DesignAt at_reading{at_enc.x1.data(), at_enc.x2.data(), cos_enc};
  const core::DesignAt at_flexure = plan.need_f ? core::DesignAt{at_arg->x1.data(), at_arg->x2.data(), cos_arg}
                                                : core::DesignAt{nullptr, nullptr, nullptr};
  core::sum_corrections(n, plan.terms.data(), plan.terms.size(), at_reading, at_flexure, d1, d2);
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
      cos_arg(enc_.n),
      geo1(enc_.n),
      geo2(enc_.n),
      d1(enc_.n),
      d2(enc_.n),
      sky1(enc_.n),
      sky2(enc_.n) {
  cosines(enc.c2, cos_enc);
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
  const py::set rot = rotation_names(mode);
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
  active.attr("sort")();

  // The flexure position of a pass is the prediction of the pass before;
  // the predictions alternate between two buffers, so the one being
  // written is never the one being compared with.
  py::object c1_arg = enc.c1, c2_arg = enc.c2;
  const double* cos_arg = work.cos_enc.data();
  const double *prev1 = nullptr, *prev2 = nullptr;
  int slot = 0;
  const long long passes = std::max(1LL, n_inner);

  CorrectionPlan plan;
  pysupport::FloatErrorsIgnored quiet;
  for (long long pass = 0; pass < passes; ++pass) {
    sum_term_corrections(p, columns, enc, c1_arg, c2_arg, cos_arg, flexure, rot, work.cos_enc.data(), plan,
                         work.d1.data(), work.d2.data());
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
    // on, the divisor of the next pass's flexure columns.
    for (std::size_t i = 0; i < n; ++i) work.cos_arg[i] = std::cos(s2[i]);
    if (prev1 && core::moved_less_than(kFlexureTol, n, s1, s2, work.cos_arg.data(), prev1, prev2)) {
      std::copy(s1, s1 + n, c1_sky);
      std::copy(s2, s2 + n, c2_sky);
      return;
    }
    prev1 = s1;
    prev2 = s2;
    cos_arg = work.cos_arg.data();
    c1_arg = work.flex1[slot];
    c2_arg = work.flex2[slot];
    slot ^= 1;
  }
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
  for (std::size_t j = 0; j < k; ++j) {
    py::handle name = terms[j];
    const double value = coefficient(p, name);
    py::dict plus = copy_mapping(p);
    py::dict minus = copy_mapping(p);
    plus[name] = value + step;
    minus[name] = value - step;
    residuals_into(mode, plus, columns, n_inner, work, rp.data());
    residuals_into(mode, minus, columns, n_inner, work, rm.data());
    for (std::size_t i = 0; i < rows; ++i) out[i * k + j] = (rp[i] - rm[i]) / (2.0 * step);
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
  std::vector<double> cos_enc, cos_arg;
  cosines(enc.c2, cos_enc);
  cosines(arg.c2, cos_arg);
  CorrectionPlan plan;
  sum_term_corrections(p, columns, enc, arg.c1, arg.c2, cos_arg.data(), flexure, rot, cos_enc.data(), plan,
                       d1.mutable_data(), d2.mutable_data());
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
