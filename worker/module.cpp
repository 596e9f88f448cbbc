// The worker module. Its init also makes the module evaluation_engine and
// registers it under that name, so that `import evaluation_engine` finds it
// once quorlin is loaded. Loading the worker module is the start of the
// worker process, so the process-wide heap policy is set here.
#include "pysupport/pybind11.hpp"

#include "worker/allocator.hpp"
#include "worker/coefficients.hpp"
#include "worker/entry.hpp"
#include "worker/evaluation.hpp"

PYBIND11_MODULE(quorlin, m) {
  m.doc() = "Merivel's worker: the entry of the worker process and the evaluation mode.";
  worker::tune_allocator();
  m.def("application_root", &worker::application_root,
        "The installation root: the folder that holds the worker module.");
  m.def("main", &worker::worker_main, py::arg("argv") = py::none(),
        "Worker entry: runs the fitting or the evaluation run for the worker argument list; returns the exit code.");

  auto evaluation = py::reinterpret_steal<py::module_>(PyModule_New("evaluation_engine"));
  if (!evaluation) throw py::error_already_set();
  evaluation.doc() = worker::kEvaluationHelp;
  evaluation.def("main", &worker::evaluation_main, py::arg("argv"), py::arg("app_dir"), py::arg("default_settings"),
                 "Evaluation entry: the exit code of the evaluation run.");
  evaluation.def("_evaluate", &worker::evaluate, py::arg("argv"), py::arg("app_dir"), py::arg("default_settings"),
                 "The evaluation run: 0 (done, or help), 1 (bad arguments) or 2 (an input error, shown in red).");
  evaluation.def("read_coefficients", &worker::read_coefficients, py::arg("path"),
                 "The coefficients of a coefficient file: term name -> value in arcseconds, in file order.");
  py::module_::import("sys").attr("modules")["evaluation_engine"] = evaluation;
}
