// The correlation matrix as a shaded table: red for positive, blue for
// negative correlation, the darker the stronger, strong pairs in bold.

#include "merivel/report/correlation.hpp"

#include "core/pyformat.hpp"
#include "merivel/report/sections.hpp"
#include "merivel/rigorous/rigorous.hpp"
#include "pysupport/arrays.hpp"

#include <cmath>
#include <string>
#include <vector>

namespace merivel {
namespace {

const char* const kNote =
    "<p class=\"note\">Red: positive correlation, blue: negative; the stronger, the darker. Strong correlations are "
    "in bold and listed under Correlated terms above.</p>";

// One matrix cell. The diagonal is plain grey, and elsewhere the opacity is 0.55 times |r|: r =
// -0.8 gives blue at 0.44 and the text -0.800.
std::string cell(double r, bool diagonal, double threshold) {
  std::string style = "background:#eeeeee";
  if (!diagonal) {
    // min(1.0, |r|) keeps 1.0 for a NaN, which so gets the full shade.
    const double magnitude = std::fabs(r);
    const double shade = (magnitude < 1.0 ? magnitude : 1.0) * 0.55;
    style = core::format(r > 0 ? "background:rgba(200,40,40,{0:.2f})" : "background:rgba(40,80,200,{0:.2f})", shade);
    // The comparison is strict, so a value equal to the threshold stays in normal weight. A NaN
    // fails it too, and having failed r > 0 it is shaded blue.
    if (magnitude > threshold) style += ";font-weight:bold";
  }
  return core::format("<td class=\"c\" style=\"{0}\">{1:+.3f}</td>", style, r);
}

}  // namespace

std::string correlation_html(py::object ctx, py::object terms_obj, py::object corr_obj) {
  const double threshold = as_number(ctx.attr("correlation_threshold"));
  const pysupport::DoubleArray corr = pysupport::as_doubles(corr_obj);
  // The row stride is taken from the second dimension below, so a flat array has to be refused
  // first.
  if (corr.ndim() != 2) throw py::value_error("the correlation matrix must be a two-dimensional array");
  const py::list terms(terms_obj);
  const std::size_t k = terms.size();
  const py::ssize_t row_stride = corr.shape(1);

  std::vector<std::string> names;
  std::string header = "<table class=\"t corr\"><tr><th></th>";
  for (py::handle term : terms) {
    // Each name is escaped once and serves both as column heading and as row heading.
    names.push_back(escaped(term));
    header += "<th>" + names.back() + "</th>";
  }
  std::string out = header + "</tr>";
  for (std::size_t i = 0; i < k; ++i) {
    std::string row = "<tr><th>" + names[i] + "</th>";
    for (std::size_t j = 0; j < k; ++j) {
      // A matrix smaller than the term list is caught before the raw read, and of a larger one
      // just the leading k by k block is shown. The offset counts row by row: with 3 columns, i =
      // 1 and j = 2 read element 5.
      check_index(i, 0, corr.shape(0));
      check_index(j, 1, corr.shape(1));
      row +=
          cell(corr.data()[static_cast<py::ssize_t>(i) * row_stride + static_cast<py::ssize_t>(j)], i == j, threshold);
    }
    out += "\n" + row + "</tr>";
  }
  return out + "\n</table>\n" + kNote;
}

}  // namespace merivel
