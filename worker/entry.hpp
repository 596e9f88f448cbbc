#pragma once
// The worker entry of the module quorlin: chooses between a fitting run and
// an evaluation run and turns every outcome into an exit code.

#include "pysupport/pybind11.hpp"

namespace worker {

// The installation root: the folder of the worker module (of the
// interpreter when frozen), symbolic links resolved.
py::object application_root();

// One of the four error classes whose texts are finished messages for the
// user. Asked only once the package has loaded: the holders would import
// their modules again.
bool is_known_error(const py::error_already_set& e);

// main(argv=None): the worker's exit code (in evaluation mode whatever the
// evaluation entry returned).
py::object worker_main(py::object argv);

}  // namespace worker
