#pragma once
// TermSet: a checked selection of terms and its design columns.
#include "pysupport/pybind11.hpp"

namespace merivel::model {

void termset_init(py::object self, py::object library, py::object mode, py::object phi, py::object selected,
                  py::object aux1, py::object aux2);
py::object termset_at_star(py::object self, py::object index);
py::object termset_aux(py::object self, py::object value, py::ssize_t n);
py::tuple termset_call(py::object self, py::object c1, py::object c2);
void termset_check_finite(py::object self, py::object c1, py::object c2);

}  // namespace merivel::model
