/*
 * Turns Python values into the text the report shows and splits Python items into a known number
 * of parts. The helpers keep no state between calls, and a Python failure inside them leaves as a
 * C++ exception.
 */
#include "merivel/report/sections.hpp"

#include "core/html.hpp"
#include "core/pyformat.hpp"
#include "merivel/rigorous/rigorous.hpp"
#include "pysupport/pyclass.hpp"
#include "pysupport/text.hpp"

namespace merivel {

std::string number_text(py::handle value) {
  // The bool test must come first, because Python's bool also passes PyIndex_Check and True would
  // be handled as the integer 1.
  if (PyBool_Check(value.ptr())) return core::format("{0}", value.ptr() == Py_True);
  if (PyIndex_Check(value.ptr())) {
    PyObject* whole = PyNumber_Index(value.ptr());
    if (whole == nullptr) throw py::error_already_set();
    // An integer outside the range of long long makes the cast throw instead of wrapping around.
    return core::format("{0}", py::cast<long long>(py::reinterpret_steal<py::object>(whole)));
  }
  return core::format("{0}", as_number(value));
}

std::string escaped(py::handle value) { return core::html_escape(pysupport::str_of(value)); }

AxisLabels axis_labels(py::handle ctx) {
  const py::object labels = ctx.attr("labels");
  return {pysupport::str_of(labels[py::int_(0)]), pysupport::str_of(labels[py::int_(1)])};
}

std::string product_version() {
  py::module_ package = py::module_::import("merivel");
  return core::format("{0} v{1}", pysupport::str_of(package.attr("NAME")),
                      pysupport::str_of(package.attr("__version__")));
}

py::list unpack(py::handle item, std::size_t n) {
  // Copying into a list first gives even a one-shot iterator a size to compare with n.
  py::list parts = pysupport::new_list(item);
  if (parts.size() > n) throw py::value_error(core::format("too many values to unpack (expected {0})", n));
  if (parts.size() < n) {
    throw py::value_error(core::format("not enough values to unpack (expected {0}, got {1})", n, parts.size()));
  }
  return parts;
}

}  // namespace merivel
