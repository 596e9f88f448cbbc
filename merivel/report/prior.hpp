#pragma once
// The prior assessment of merivel.report: how far the prior rather than the
// data decides each term of a fitted model. Its limits are the module's
// SHRINKAGE_* and DIRECTION_SHARE, read at each call.
#include "pysupport/pybind11.hpp"

namespace merivel {

// prior_assessment: (diagnostics map, [(level, text)], term -> band).
py::tuple prior_assessment(py::object model, py::object terms, py::object strong_corrs);

// _names: the items as "A", "A and B" or "A, B and C".
py::object names_phrase(py::object items);

}  // namespace merivel
