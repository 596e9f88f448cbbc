/*
 * Formats a table of per-star residuals as CSV text in memory, then encodes it as UTF-8 and hands
 * it to the output file in a single write. An error while building rows therefore comes before any
 * byte is written.
 */
#include "worker/residuals_csv.hpp"

#include "core/geometry.hpp"
#include "core/pyformat.hpp"
#include "pysupport/output_file.hpp"
#include "worker/statistics.hpp"

#include <initializer_list>
#include <string>

namespace worker {
namespace {

py::list row_of(std::initializer_list<std::string> fields) {
  py::list row;
  for (const std::string& f : fields) row.append(py::str(f));
  return row;
}

void write_rows(const py::object& writer, const ResidualsTable& t) {
  const py::object writerow = writer.attr("writerow");
  const std::string l1(t.label_1), l2(t.label_2);
  writerow(row_of({"star", l1 + "_deg", l2 + "_deg", "rigorous_d" + l1, "rigorous_d" + l2, "rigorous_total",
                   "first_order_d" + l1, "first_order_d" + l2, "first_order_total"}));
  const auto res = [](double v) { return core::format("{0:.4f}", v); };
  for (std::size_t i = 0; i < t.n; ++i) {
    // Both residual arrays hold 2n values, all first-coordinate ones before all second-coordinate
    // ones: with n = 3, star index 1 pairs elements 1 and 4.
    const double ra = t.rigorous[i], rb = t.rigorous[t.n + i];
    const double la = t.first_order[i], lb = t.first_order[t.n + i];
    // Stars are numbered from 1 in the file, so index 0 is written as star 1.
    writerow(row_of({core::format("{0}", i + 1), core::format("{0:.6f}", core::degrees(t.coord_1[i])),
                     core::format("{0:.6f}", core::degrees(t.coord_2[i])), res(ra), res(rb), res(star_total(ra, rb)),
                     res(la), res(lb), res(star_total(la, lb))}));
  }
}

}  // namespace

void write_residuals_csv(const py::object& path, const ResidualsTable& t) {
  // Opened first, as Python's open() would be: its errors name the file,
  // those of writing do not.
  pysupport::OutputFile file(path, pysupport::OutputFile::Naming::open_only);
  // newline="": the writer's own CR LF stays as it is.
  py::object text = py::module_::import("io").attr("StringIO")(py::arg("newline") = "");
  write_rows(py::module_::import("csv").attr("writer")(text), t);
  // The view points into the temporary bytes object, which lives only until this statement ends.
  file.write(py::bytes(text.attr("getvalue")().attr("encode")("utf-8")).cast<std::string_view>());
  file.close();
}

}  // namespace worker
