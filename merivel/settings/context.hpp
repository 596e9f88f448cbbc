#pragma once
#include "pysupport/pybind11.hpp"

namespace merivel {

// Creates merivel.settings.Context (the record of one run, with its
// lazily built term library, term sets and axis labels) and returns it.
py::object register_context(py::module_& m);

}  // namespace merivel
