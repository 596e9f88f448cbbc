#include "worker/entry.hpp"

#include "pysupport/errors.hpp"
#include "pysupport/pyclass.hpp"
#include "pysupport/pyruntime.hpp"

#include <cstddef>
#include <optional>
#include <utility>

namespace worker {
namespace {

// Fills the program-name slot of the list passed on; the evaluation's argument splitter starts at
// index 1.
const char* const kEvaluationLabel = "Merivel200.exe --evaluate";

// sys.path.insert(0, text) unless that exact text is there already.
void put_first_on_path(const py::object& folder) {
  py::object path = py::module_::import("sys").attr("path");
  // The comparison is on text, so the same folder spelled differently counts as another entry.
  py::str text(folder);
  if (!pysupport::truthy(path.attr("__contains__")(text))) path.attr("insert")(0, text);
}

// The evaluation's result, or nothing when a fitting run has finished.
std::optional<py::object> run_guarded(const py::list& argv, bool evaluating, const py::object& root,
                                      const py::object& app_dir, bool& package_loaded) {
  py::object load_settings = py::module_::import("merivel.settings").attr("load_settings");
  for (const char* name : {"merivel.model", "merivel.analysis", "merivel.rigorous"}) py::module_::import(name);
  py::module_ pipeline = py::module_::import("merivel.pipeline");
  py::object run = pipeline.attr("run");
  package_loaded = true;
  py::object console = pipeline.attr("Console")();

  if (evaluating) {
    py::object evaluate_main = py::module_::import("evaluation_engine").attr("main");
    py::list passed;
    passed.append(kEvaluationLabel);
    for (std::size_t i = 1; i < argv.size(); ++i) passed.append(argv[i]);
    return evaluate_main(passed, app_dir, root.attr("joinpath")("settings.ini"));
  }

  // realpath, not Path.resolve: a path through a loop of links stays a
  // path, which the settings reader then reports as not found.
  py::object settings_path = argv.size() > 0 ? py::module_::import("os.path").attr("realpath")(argv[0])
                                             : root.attr("joinpath")("Tovald_evaluation.ini");
  py::object ctx = load_settings(py::str(settings_path), py::str(app_dir));
  run(ctx, console);
  return std::nullopt;
}

}  // namespace

bool is_known_error(const py::error_already_set& e) {
  return pysupport::settings_error.matches(e) || pysupport::term_error.matches(e) || pysupport::data_error.matches(e) ||
         pysupport::convergence_error.matches(e);
}

py::object application_root() {
  py::module_ sys = py::module_::import("sys");
  py::object path = py::module_::import("pathlib").attr("Path");
  py::object own = pysupport::truthy(pysupport::attribute_or(sys, "frozen", Py_False))
                       ? sys.attr("executable")
                       : py::module_::import("quorlin").attr("__file__");
  return path(own).attr("resolve")().attr("parent");
}

namespace {

py::object run_main(py::object argv_obj) {
  py::module_ sys = py::module_::import("sys");
  py::list argv;
  if (argv_obj.is_none()) {
    const py::list all(sys.attr("argv"));
    for (std::size_t i = 1; i < all.size(); ++i) argv.append(all[i]);
  } else {
    argv = pysupport::new_list(argv_obj);
  }
  const bool evaluating = argv.size() > 0 && py::object(argv[0]).equal(py::str("--evaluate"));
  if (!evaluating && argv.size() > 1) {
    pysupport::print_error_line(py::str("Usage: Merivel200.exe [settings.ini]"));
    return py::int_(1);
  }

  const py::object root = application_root();
  put_first_on_path(root);
  const py::object app_dir = root.attr("joinpath")("app");
  if (!pysupport::truthy(app_dir.attr("is_dir")())) {
    pysupport::print_error_line(py::str("MERIVEL ERROR: Application directory missing."));
    return py::int_(3);
  }
  put_first_on_path(app_dir);

  bool package_loaded = false;
  std::optional<py::object> status;
  try {
    status = run_guarded(argv, evaluating, root, app_dir, package_loaded);
  } catch (py::error_already_set& e) {
    if (!pysupport::is_ordinary(e)) throw;
    if (package_loaded && is_known_error(e)) {
      pysupport::print_error_line(py::str("Merivel stopped: {}").format(py::str(e.value())));
      return py::int_(2);
    }
    pysupport::print_error_line(py::str("Merivel encountered an unexpected error: {} {}")
                                    .format(pysupport::type_name(e.value()), py::str(e.value())));
    // A failure raised without a Python frame (an import made from here) has
    // no traceback object; the standard format then is its last line alone.
    const py::object trace = e.trace() ? e.trace() : py::none();
    const py::object lines = py::module_::import("traceback").attr("format_exception")(e.type(), e.value(), trace);
    pysupport::console_write(pysupport::sys_stream("stderr"), py::str("").attr("join")(lines));
    return py::int_(3);
  }
  if (status) return *status;
  pysupport::print_line("");
  pysupport::print_line("Pointing model computed successfully.");
  return py::int_(0);
}

}  // namespace

// The streams are flushed here, before the status goes back: a console that
// has gone then cannot turn the run's status into the interpreter's own.
py::object worker_main(py::object argv) {
  py::object status = run_main(std::move(argv));
  pysupport::flush_console();
  return status;
}

}  // namespace worker
