#include "merivel/settings/context.hpp"

#include "core/geometry.hpp"
#include "pysupport/pyclass.hpp"

namespace merivel {
namespace {

const char* const kContextDoc =
    "Everything one run needs: the settings, the selected terms and the auxiliary values.\n\n"
    "Built by load_settings; the data reader later adds data_lines and, for a column\n"
    "specification, the per-star auxiliary values.";

// The constant of a ("value", x) specification; anything else has none
// until the data reader fills in a column.
py::object aux_constant(py::handle spec) {
  if (py::object(spec[py::int_(0)]).equal(py::str("value"))) return spec[py::int_(1)];
  return py::none();
}

void init(py::object self, py::object root, py::object mode, py::object latitude, py::object terms,
          py::object data_file, py::object output, py::object aux1, py::object aux2, py::object axis_weighting,
          py::object correlation_threshold, py::object flexure_max_passes, py::object settings_path) {
  self.attr("root") = root;
  self.attr("settings_path") = settings_path;
  self.attr("mode") = mode;
  self.attr("latitude") = latitude;
  self.attr("phi") = latitude.is_none() ? py::object(py::none()) : latitude * py::float_(core::kPi) / py::int_(180);
  self.attr("terms") = pysupport::new_list(terms);
  self.attr("data_file") = data_file;
  self.attr("output") = output;
  self.attr("aux1_spec") = aux1;
  self.attr("aux2_spec") = aux2;
  self.attr("axis_weighting") = axis_weighting;
  self.attr("correlation_threshold") = correlation_threshold;
  self.attr("n_inner") = flexure_max_passes;
  self.attr("aux1") = aux_constant(aux1);
  self.attr("aux2") = aux_constant(aux2);
  self.attr("_library") = py::none();
}

// Built on first use and kept; a failed build stores nothing, so the next
// access tries again (the user may have mended the term file meanwhile).
py::object library(py::object self) {
  py::object lib = self.attr("_library");
  if (lib.is_none()) {
    lib = py::module_::import("merivel.model").attr("TermLibrary")(self.attr("root"));
    self.attr("_library") = lib;
  }
  return lib;
}

// The values are read now, so a term set made after the data reader has
// run carries the per-star auxiliary values.
py::object termset(py::object self, py::object selected) {
  py::object term_set = py::module_::import("merivel.model").attr("TermSet");
  py::object lib = library(self);
  py::object mode = self.attr("mode");
  py::object phi = self.attr("phi");
  py::object selection = selected.is_none() ? py::object(self.attr("terms")) : selected;
  py::object aux1 = self.attr("aux1");
  py::object aux2 = self.attr("aux2");
  return term_set(lib, mode, phi, selection, aux1, aux2);
}

py::object labels(py::object self) {
  if (py::object(self.attr("mode")).equal(py::str("azel"))) return py::make_tuple("Az", "El");
  return py::make_tuple("HA", "Dec");
}

}  // namespace

py::object register_context(py::module_& m) {
  py::object cls = pysupport::plain_class(m, "Context", kContextDoc);
  pysupport::add_init(cls, "Context", &init, py::arg("root"), py::arg("mode"), py::arg("latitude") = py::none(),
                      py::arg("terms") = py::tuple(), py::arg("data_file") = py::none(),
                      py::arg("output") = "Merivel_output", py::arg("aux1") = py::make_tuple("none", py::none()),
                      py::arg("aux2") = py::make_tuple("none", py::none()), py::arg("axis_weighting") = "off",
                      py::arg("correlation_threshold") = 0.8, py::arg("flexure_max_passes") = 50,
                      py::arg("settings_path") = py::none());
  pysupport::add_property(cls, "library", &library,
                          "The term library of the folder root, built on first use and kept for the run.");
  pysupport::add_method(cls, "termset", &termset, py::arg("selected") = py::none(),
                        py::doc("A new TermSet of the selected names (the settings' terms when selected is None)."));
  pysupport::add_property(cls, "labels", &labels,
                          "The axis labels of the mode: (\"Az\", \"El\") or (\"HA\", \"Dec\").");
  return cls;
}

}  // namespace merivel
