#pragma once
#include "pysupport/pybind11.hpp"

namespace merivel {
// SHRINKAGE_* and DIRECTION_SHARE, prior_assessment and _names of
// merivel.report.
void register_prior_assessment(py::module_& m);
}  // namespace merivel
