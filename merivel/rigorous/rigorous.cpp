#include "merivel/rigorous/rigorous.hpp"

#include "merivel/rigorous/check.hpp"
#include "merivel/rigorous/fit.hpp"
#include "merivel/rigorous/forward.hpp"
#include "pysupport/arrays.hpp"

#include <cmath>
#include <cstring>

namespace merivel {
namespace {

using pysupport::DoubleArray;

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

py::tuple rotate_py(py::handle c1_obj, py::handle c2_obj, py::handle p, const std::string& mode) {
  const ModeInfo& info = mode_info(mode);
  DoubleArray c1 = pysupport::as_doubles(c1_obj);
  DoubleArray c2 = pysupport::as_doubles(c2_obj);
  pysupport::check_same_length(c1, c2);
  const std::vector<py::ssize_t> shape(c1.shape(), c1.shape() + c1.ndim());
  DoubleArray c1_geo(shape), c2_geo(shape);
  core::rotation_step(geometry_slots(info, p), info.roll_offset, static_cast<std::size_t>(c1.size()), c1.data(),
                      c2.data(), c1_geo.mutable_data(), c2_geo.mutable_data());
  return py::make_tuple(c1_geo, c2_geo);
}

}  // namespace

py::object angdiff_broadcast(py::handle a_obj, py::handle b_obj) {
  DoubleArray a = pysupport::as_doubles(a_obj);
  DoubleArray b = pysupport::as_doubles(b_obj);
  if (a.ndim() == 0 && b.ndim() == 0) return py::float_(core::angdiff(*a.data(), *b.data()));
  const bool same = a.ndim() == b.ndim() && std::equal(a.shape(), a.shape() + a.ndim(), b.shape());
  if (!same) {
    py::tuple both = py::module_::import("numpy").attr("broadcast_arrays")(a, b);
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

const ModeInfo& mode_info(const std::string& mode) {
  if (const ModeInfo* info = core::find_mode(mode)) return *info;
  throw py::key_error(mode);
}

py::set rotation_names(const ModeInfo& mode) {
  py::set rot;
  for (const RotationTerm& t : mode.rotation) rot.add(py::str(t.term));
  return rot;
}

double as_number(py::handle value) {
  const double v = PyFloat_AsDouble(value.ptr());
  if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return v;
}

double coefficient(py::handle p, const char* name) {
  if (PyDict_CheckExact(p.ptr())) {
    PyObject* v = PyDict_GetItemString(p.ptr(), name);  // borrowed
    return v ? as_number(v) : 0.0;
  }
  return as_number(p.attr("get")(name, 0.0));
}

double coefficient(py::handle p, py::handle name) {
  if (PyDict_CheckExact(p.ptr())) {
    PyObject* v = PyDict_GetItemWithError(p.ptr(), name.ptr());  // borrowed
    if (!v && PyErr_Occurred()) throw py::error_already_set();
    return v ? as_number(v) : 0.0;
  }
  return as_number(p.attr("get")(name, 0.0));
}

py::dict copy_mapping(py::handle p) {
  PyObject* copy = PyDict_CheckExact(p.ptr()) ? PyDict_Copy(p.ptr())
                                              : PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyDict_Type), p.ptr());
  if (!copy) throw py::error_already_set();
  return py::reinterpret_steal<py::dict>(copy);
}

core::GeometrySlots geometry_slots(const ModeInfo& mode, py::handle p) {
  core::GeometrySlots g;
  for (const RotationTerm& t : mode.rotation) {
    const double value = (-t.sign) * coefficient(p, t.term);
    if (std::strcmp(t.slot, "CA") == 0) g.ca = value;
    if (std::strcmp(t.slot, "NP") == 0) g.np = value;
    if (std::strcmp(t.slot, "AN") == 0) g.an = value;
    if (std::strcmp(t.slot, "AW") == 0) g.aw = value;
  }
  return g;
}

void register_rigorous(py::module_& m) {
  m.attr("AS") = core::AS;
  m.attr("RAD2AS") = core::RAD2AS;
  m.attr("MODES") = modes_table();
  m.def(
      "R1", [](double t) { return rotation_matrix(t, true); }, py::arg("t"),
      "Rotation about the first axis: [[1, 0, 0], [0, cos t, sin t], [0, -sin t, cos t]].");
  m.def(
      "R2", [](double t) { return rotation_matrix(t, false); }, py::arg("t"),
      "Rotation about the second axis: [[cos t, 0, -sin t], [0, 1, 0], [sin t, 0, cos t]].");
  m.def("angdiff", &angdiff_broadcast, py::arg("a"), py::arg("b"),
        "((a - b + pi) mod 2pi) - pi: the difference of two angles in [-pi, pi), radians.");
  m.def("_rotate", &rotate_py, py::arg("c1_enc"), py::arg("c2_enc"), py::arg("p"), py::arg("mode"),
        "The geometric position (c1_geo, c2_geo) that the rotation terms of p give for the encoder reading.");
  register_forward(m);
  register_fit(m);
  register_checks(m);
}

}  // namespace merivel
