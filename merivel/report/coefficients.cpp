// The coefficient file: the rigorous model's coefficients in arcseconds,
// one "NAME value" line per term under three "#" header lines, read back by
// the evaluation mode.

#include "merivel/report/coefficients.hpp"

#include "core/geometry.hpp"
#include "core/pyformat.hpp"
#include "merivel/report/sections.hpp"
#include "pysupport/arrays.hpp"
#include "pysupport/output_file.hpp"
#include "pysupport/pyclass.hpp"

#include <string>

namespace merivel {
namespace {

// The file's line end: LF on this platform.
constexpr const char* kLineEnd = "\n";

std::string latitude_text(py::handle ctx) {
  py::object latitude = pysupport::attribute_or_none(ctx, "latitude");
  if (latitude.is_none()) return "none";
  return core::float_repr(pysupport::float_of(latitude));
}

// Degrees first, then arcseconds. A negative zero is zero and is written
// +0.0000; a value that merely rounds to zero keeps its sign.
std::string term_line(const std::string& name, double radians) {
  double arcsec = core::degrees_times_3600(radians);
  if (arcsec == 0.0) arcsec = 0.0;
  return core::format("{0:<8}{1:+14.4f}", name, arcsec) + kLineEnd;
}

}  // namespace

py::object write_coefficients(py::object ctx, py::object output_dir, py::object selected_terms, py::object model,
                              py::object report_name) {
  const std::string stem = pysupport::str_of(report_name);
  py::object path =
      py::module_::import("os.path").attr("join")(output_dir, py::str(core::format("coefficients_{0}.txt", stem)));

  pysupport::OutputFile file(path);
  file.write("# " + product_version() + " rigorous fit" + kLineEnd);
  file.write(core::format("# data: {0}   mode: {1}   latitude: {2}", stem, pysupport::str_of(ctx.attr("mode")),
                          latitude_text(ctx)) +
             kLineEnd);
  file.write(std::string("# values in arcsec; this file can be read by evaluate.py") + kLineEnd);
  const pysupport::DoubleArray coef = pysupport::as_doubles_1d(model.attr("coef_"));
  py::ssize_t i = 0;
  for (py::handle term : py::iter(selected_terms)) {
    if (i >= coef.size()) break;
    file.write(term_line(pysupport::str_of(term), coef.data()[i++]));
  }
  file.close();
  return path;
}

}  // namespace merivel
