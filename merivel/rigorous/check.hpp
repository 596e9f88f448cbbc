#pragma once
// Reading a fitted model and checking the terms' conventions:
// merivel.rigorous.diagnostics and verify_conventions.
#include "pysupport/pybind11.hpp"

#include <string>

namespace merivel {

py::dict diagnostics(py::handle model, py::handle D, py::handle terms, py::handle label, double corr_threshold,
                     py::handle printout);
bool verify_conventions(py::handle columns, py::handle terms, const std::string& mode, py::handle phi, double c1_deg,
                        double c2_deg, double tol, py::handle verbose);

}  // namespace merivel
