#pragma once
// The fitting driver and the analysis-level residuals of merivel.analysis:
// br_kwargs, compute_residuals, calculate_rms, fit_pointing_model.
#include "pysupport/pybind11.hpp"

namespace merivel {

// merivel.analysis, set when it registers.
py::object& analysis_module();

py::dict br_kwargs();
py::object compute_residuals(py::object ctx, py::object coef, py::object selected_terms, py::object c1r_obj,
                             py::object c2r_obj, py::object c1a_obj, py::object c2a_obj, bool rigorous_form);
py::tuple calculate_rms(py::object ctx, py::object data, py::object selected_terms, py::object coef,
                        bool rigorous_form);
py::tuple fit_pointing_model(py::object ctx, py::object data, py::object selected_terms, py::object say,
                             py::object verbose);

}  // namespace merivel
