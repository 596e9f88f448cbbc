#include "merivel/settings/context.hpp"

#include "core/geometry.hpp"
#include "pysupport/pyclass.hpp"

namespace merivel {
namespace {

// The constant of a ("value", x) specification; anything else has none
// until the data reader fills in a column.
py::object aux_constant(py::handle spec) {
  if (py::object(spec[py::int_(0)]).equal(py::str("value"))) return spec[py::int_(1)];
  return py::none();
}

}  // namespace

void context_init(py::object self, py::object root, py::object mode, py::object latitude, py::object terms,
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
py::object context_library(py::object self) {
  py::object lib = self.attr("_library");
  if (lib.is_none()) {
    lib = py::module_::import("merivel.model").attr("TermLibrary")(self.attr("root"));
    self.attr("_library") = lib;
  }
  return lib;
}

// The values are read now, so a term set made after the data reader has
// run carries the per-star auxiliary values.
py::object context_termset(py::object self, py::object selected) {
  py::object term_set = py::module_::import("merivel.model").attr("TermSet");
  py::object lib = context_library(self);
  py::object mode = self.attr("mode");
  py::object phi = self.attr("phi");
  py::object selection = selected.is_none() ? py::object(self.attr("terms")) : selected;
  py::object aux1 = self.attr("aux1");
  py::object aux2 = self.attr("aux2");
  return term_set(lib, mode, phi, selection, aux1, aux2);
}

py::object context_labels(py::object self) {
  if (py::object(self.attr("mode")).equal(py::str("azel"))) return py::make_tuple("Az", "El");
  return py::make_tuple("HA", "Dec");
}

}  // namespace merivel
