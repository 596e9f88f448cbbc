// The package module: creates the submodules and lets each fill its own.
#include "pysupport/pybind11.hpp"

#include "merivel/analysis/analysis.hpp"
#include "merivel/model/model.hpp"
#include "merivel/pipeline/pipeline.hpp"
#include "merivel/report/report.hpp"
#include "merivel/rigorous/rigorous.hpp"
#include "merivel/settings/settings.hpp"

// Builds the extension in two passes: all six submodules are created first, then each is handed to
// its own register function. def_submodule also enters each one in sys.modules under its dotted
// name, which is how run can import merivel.pipeline while the program is running.
PYBIND11_MODULE(merivel, m) {
  m.doc() = "Merivel: telescope pointing-model analysis.";
  m.attr("NAME") = "Merivel";
  m.attr("__version__") = "2.1.1";
  auto rigorous = m.def_submodule("rigorous", "Rigorous mount geometry and the Bayesian fits.");
  auto model = m.def_submodule("model", "Term files, term library and term sets.");
  auto settings = m.def_submodule("settings", "Settings file and run context.");
  auto analysis = m.def_submodule("analysis", "Pointing data, fitting driver and fit statistics.");
  auto pipeline = m.def_submodule(
      "pipeline", "One complete run: read the data, fit both models, print a summary, write the report.");
  auto report = m.def_submodule("report", "The HTML report, its figure and the coefficient file.");
  // From here on every submodule object already exists, though those not yet registered hold no
  // functions or classes of their own.
  merivel::register_rigorous(rigorous);
  merivel::register_model(model);
  merivel::register_settings(settings);
  merivel::register_analysis(analysis);
  merivel::register_pipeline(pipeline);
  merivel::register_report(report);
}
