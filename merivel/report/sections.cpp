#include "merivel/report/sections.hpp"

#include "core/geometry.hpp"
#include "core/html.hpp"
#include "core/pyformat.hpp"
#include "merivel/rigorous/rigorous.hpp"
#include "pysupport/text.hpp"

#include <cmath>

namespace merivel {

std::string number_text(py::handle value) {
  if (PyBool_Check(value.ptr())) return core::format("{0}", value.ptr() == Py_True);
  if (PyIndex_Check(value.ptr())) {
    PyObject* whole = PyNumber_Index(value.ptr());
    if (whole == nullptr) throw py::error_already_set();
    return core::format("{0}", py::cast<long long>(py::reinterpret_steal<py::object>(whole)));
  }
  return core::format("{0}", as_number(value));
}

std::string escaped(py::handle value) { return core::html_escape(pysupport::str_of(value)); }

double precision_width(double v) { return std::sqrt(1.0 / v) * (180.0 / core::kPi) * 3600.0; }

}  // namespace merivel
