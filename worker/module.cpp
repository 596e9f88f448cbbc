// The worker module. Its init also makes the module evaluation_engine and
// registers it under that name, so that `import evaluation_engine` finds it
// once quorlin is loaded. Loading the worker module is the start of the
// worker process, so the process-wide heap policy is set here.
#include "pysupport/pybind11.hpp"

#include "worker/allocator.hpp"
#include "worker/entry.hpp"
#include "worker/evaluation.hpp"

PYBIND11_MODULE(quorlin, m) {
  m.doc() = "Merivel's worker: the entry of the worker process and the evaluation mode.";
  worker::tune_allocator();
  worker::register_entry(m);
  auto evaluation = py::reinterpret_steal<py::module_>(PyModule_New("evaluation_engine"));
  if (!evaluation) throw py::error_already_set();
  worker::register_evaluation(evaluation);
  py::module_::import("sys").attr("modules")["evaluation_engine"] = evaluation;
}
