#pragma once
// TermSet: a checked selection of terms and its design columns.
#include "pysupport/pybind11.hpp"

#include "core/design.hpp"
#include "merivel/model/definitions.hpp"
#include "pysupport/arrays.hpp"

#include <vector>

namespace merivel::model {

void termset_init(py::object self, py::object library, py::object mode, py::object phi, py::object selected,
                  py::object aux1, py::object aux2);
py::object termset_at_star(py::object self, py::object index);
py::object termset_aux(py::object self, py::object value, py::ssize_t n);
py::tuple termset_call(py::object self, py::object c1, py::object c2);
void termset_check_finite(py::object self, py::object c1, py::object c2);

// A call of a term set as C++ values, for callers of this package that need
// none of the call's Python results: the correction_1 and correction_2 of
// every selected name side by side, in selection order (the call's X1
// column j is corrections[2j] times cos c2, its X2 column j
// corrections[2j + 1]), and the selected names. The values stay valid as
// long as `held` does.
struct TermValues {
  std::vector<Correction> corrections;
  py::list names;  // the set's own `selected`: copy it to keep it
  Held held;
};

// Everything that calling the term set `self` at (c1, c2), n values each,
// does but making the design matrices: the same library calls and checks,
// the same errors.
void termset_values(py::handle self, const pysupport::DoubleArray& c1, const pysupport::DoubleArray& c2,
                    TermValues& out);

// True when calling obj is calling a TermSet (obj is one, and the class's
// __call__ is still its own), so that termset_values stands for the call.
bool is_plain_termset(py::handle obj);

}  // namespace merivel::model
