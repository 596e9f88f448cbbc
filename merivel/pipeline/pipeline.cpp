/*
 * Binds the console class, the summary and the run to the Python submodule it is given. Console is
 * made as a plain Python class first and then receives its colour table, initialiser and methods.
 * run, when given no console, fetches Console from merivel.pipeline by attribute, so that name has
 * to be registered here.
 */
#include "merivel/pipeline/pipeline.hpp"

#include "merivel/pipeline/console.hpp"
#include "merivel/pipeline/run.hpp"
#include "merivel/pipeline/summary.hpp"
#include "pysupport/pyclass.hpp"

namespace merivel {

void register_pipeline(py::module_& m) {
  py::object console = pysupport::plain_class(
      m, "Console", "Console output, in colour where the terminal supports it and plain text elsewhere.");
  // console_say looks colours up through self.CODES, so an unknown name raises KeyError, but only
  // while colour is on.
  console.attr("CODES") = colour_codes();
  pysupport::add_init(console, "Console", &console_init, py::arg("stream") = py::none());
  // console_init calls this through self, so a subclass that overrides it decides the colour
  // setting.
  pysupport::add_method(console, "_supports_colour", &console_supports_colour,
                        "Whether the terminal behind the stream takes colour sequences.");
  pysupport::add_method(console, "say", &console_say, py::arg("text") = "", py::arg("colour") = py::none(),
                        "Write one line, in the named colour of CODES when colour is on.");

  // pybind11 pairs these names with the parameters by position: swapping two of one type, such as
  // total and popn, still compiles.
  m.def("_summary", &summary, py::arg("say"), py::arg("x_label"), py::arg("y_label"), py::arg("rms_x"),
        py::arg("rms_y"), py::arg("total"), py::arg("popn"), py::arg("axis_weighted"), py::arg("axis_noise"),
        py::arg("alpha"), py::arg("lam"), py::arg("axis_p"), py::arg("assessment"), py::arg("terms"),
        py::arg("term_info"), py::arg("outliers"), py::arg("strong"), py::arg("total_lin"), py::arg("popn_lin"),
        "The console summary of a fitting run from the fit quality to the comparison with the first-order "
        "fit, through say, from the run's values (the rigorous model's axis_noise_, alpha_, lambda_ and "
        "axis_p_ as the model holds them).");
  m.def("_outlier_records", &outlier_records, py::arg("ctx"), py::arg("c"), py::arg("residuals"), py::arg("flagged"),
        "One record (line, c1, c2, r1, r2, axes) per flagged star, in data-file order.");
  {
    // The description is the whole docstring, as for a function written in Python.
    py::options plain_doc;
    // Lasts until plain_doc is destroyed at the closing brace.
    plain_doc.disable_function_signatures();
    m.def("run", &run, py::arg("ctx"), py::arg("console") = py::none(), py::arg("verbose") = true,
          "Fit, summarise and report. Returns a dictionary with the paths and key numbers.");
  }
}

}  // namespace merivel
