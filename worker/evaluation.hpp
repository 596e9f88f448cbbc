#pragma once
// The module evaluation_engine: how well a given coefficient file describes
// a data set, in both model forms, without fitting.

#include "pysupport/pybind11.hpp"

namespace worker {

// The help text of the evaluation mode, which is also the module's doc.
extern const char* const kEvaluationHelp;

// main(argv, app_dir, default_settings) and _evaluate(...): exit code 0, 1 or 2.
int evaluation_main(py::object argv, py::object app_dir, py::object default_settings);
int evaluate(py::object argv, py::object app_dir, py::object default_settings);

}  // namespace worker
