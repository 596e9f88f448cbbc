// How far the prior rather than the data decides each term of a fitted
// model: per term by its shrinkage, per eigen-direction of the data's
// precision matrix by that direction's factor e / (e + lambda).

#include "merivel/report/prior.hpp"

#include "core/pyformat.hpp"
#include "merivel/report/report.hpp"
#include "merivel/report/sections.hpp"
#include "pysupport/arrays.hpp"
#include "pysupport/pyclass.hpp"

#include <Eigen/Dense>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

namespace merivel {
namespace {

using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// The module's constants are read at each call, as Python code naming
// module globals would.
double constant(const char* name) { return pysupport::float_of(report_module().attr(name)); }

// H = alpha D'D of the design, as a new k x k array.
py::object precision_matrix(py::handle model) {
  const pysupport::DoubleArray d = pysupport::as_doubles(model.attr("design_"));
  if (d.ndim() != 2) throw py::value_error("design_ must be a matrix");
  const double alpha = pysupport::float_of(model.attr("alpha_"));
  const auto rows = static_cast<Eigen::Index>(d.shape(0));
  const auto k = static_cast<Eigen::Index>(d.shape(1));
  // The map reads the array in place, without a copy, so d has to stay alive until the product
  // below is done.
  Eigen::Map<const RowMatrix> design(d.data(), rows, k);
  pysupport::DoubleArray h = pysupport::new_matrix(static_cast<std::size_t>(k), static_cast<std::size_t>(k));
  // Entry (a, b) is alpha times the dot product of design columns a and b, which makes H
  // symmetric, as eigh requires. With alpha = 2 and the columns (1, 1) and (1, -1), the diagonal
  // is 4 and the rest 0.
  Eigen::Map<RowMatrix>(h.mutable_data(), k, k) = alpha * (design.transpose() * design);
  return std::move(h);
}

// The main terms of one unit eigenvector: the largest squared components,
// taken until their share reaches `share`, returned in term order.
std::vector<std::size_t> main_terms(const std::vector<double>& squares, double share) {
  // The squares of a unit vector sum to 1, so a running total of them is directly a share. Squares
  // {0.05, 0.6, 0.35} with share 0.9 are visited as 1, 2, 0: the total goes 0.6, 0.95 and stops,
  // giving {1, 2}. If rounding keeps the total below the share, every index is picked.
  std::vector<std::size_t> order(squares.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The stable sort keeps equal squares in term order, so a tie at the cut-off goes to the earlier
  // term on every run.
  std::stable_sort(order.begin(), order.end(),
                   [&squares](std::size_t a, std::size_t b) { return squares[a] > squares[b]; });
  std::vector<std::size_t> picked;
  double total = 0.0;
  for (std::size_t j : order) {
    picked.push_back(j);
    total += squares[j];
    if (total >= share) break;
  }
  std::sort(picked.begin(), picked.end());
  return picked;
}

// One warn line per direction that the data cannot determine, weakest first.
void direction_lines(py::handle model, const py::list& terms, py::list& lines) {
  // eigh returns the eigenvalues in ascending order and the eigenvectors as columns; the early
  // exit and the indexing below both depend on this.
  py::tuple eig = py::module_::import("numpy.linalg").attr("eigh")(precision_matrix(model));
  const pysupport::DoubleArray w = pysupport::as_doubles_1d(eig[0]);
  const pysupport::DoubleArray v = pysupport::as_doubles(eig[1]);
  const double lam = pysupport::float_of(model.attr("lambda_"));
  const double warning = constant("SHRINKAGE_WARNING");
  const double share = constant("DIRECTION_SHARE");
  const auto k = static_cast<std::size_t>(w.size());
  for (std::size_t i = 0; i < k; ++i) {
    const double e = w.data()[i];
    // For a positive lambda the factor grows with e, so the first direction at or above the limit
    // ends the search. With lambda = 4 and a limit of 0.5, e = 1 gives 0.2 and is reported, while
    // e = 4 gives 0.5 and stops the loop.
    if (e / (e + lam) >= warning) break;
    std::vector<double> squares(k);
    // Eigenvector i is column i of a row-major k x k array, so its component for term j lies at j
    // * k + i. The terms must therefore be in the order of the design's columns.
    for (std::size_t j = 0; j < k; ++j) squares[j] = v.data()[j * k + i] * v.data()[j * k + i];
    py::list main;
    for (std::size_t j : main_terms(squares, share)) main.append(terms[j]);
    if (main.size() == 1) {
      lines.append(
          py::make_tuple("warn", core::format("The data say almost nothing about {0}: its value is set by the prior.",
                                              pysupport::str_of(main[0]))));
    } else {
      lines.append(py::make_tuple(
          "warn", core::format("The data cannot tell {0} apart: only a combination of them is determined, and their "
                               "separate values are set by the prior.",
                               pysupport::str_of(names_phrase(main)))));
    }
  }
}

// The terms strongly correlated with exactly one term of the warn band,
// once each, in plain string order.
py::list partners(py::handle strong_corrs, const py::list& warn) {
  py::list found;
  for (py::handle item : py::iter(strong_corrs)) {
    const py::list parts = unpack(item, 3);
    const py::object a = parts[0], b = parts[1];
    const bool a_warn = warn.contains(a);
    // The two flags differ when exactly one term is in the band, and the other term is kept. A
    // pair inside the band is already named by the warning; a pair outside has no link to it.
    if (a_warn != warn.contains(b)) found.append(a_warn ? b : a);
  }
  py::object builtins = py::module_::import("builtins");
  return builtins.attr("sorted")(builtins.attr("set")(found));
}

}  // namespace

py::object names_phrase(py::object items) {
  // Copying into a list first lets any iterable be counted and sliced. A single item is returned
  // as it is; for A, B and C the head is "A, B", to which " and " and "C" are added.
  py::list list = pysupport::new_list(items);
  const py::ssize_t n = static_cast<py::ssize_t>(list.size());
  if (n == 1) return list[0];
  if (n == 0) throw py::index_error("list index out of range");
  py::object head = py::str(", ").attr("join")(list[py::slice(0, n - 1, 1)]);
  return head + py::str(" and ") + list[n - 1];
}

// Sorts the terms into bands by their shrinkage, lower limits inclusive, then writes the messages
// from the most to the least serious. With the registered limits 0.5, 0.9 and 0.99, a shrinkage of
// 0.4 is warn, 0.5 is note, 0.9 is listed as a small effect and 0.99 is not listed.
py::tuple prior_assessment(py::object model, py::object terms_obj, py::object strong_corrs) {
  py::list terms = pysupport::new_list(terms_obj);
  py::object diag = py::module_::import("merivel.rigorous")
                        .attr("diagnostics")(model, model.attr("design_"), terms, py::arg("printout") = false);
  py::object shrink = diag[py::str("shrink")];
  const double warning = constant("SHRINKAGE_WARNING");
  const double substantial = constant("SHRINKAGE_SUBSTANTIAL");
  const double negligible = constant("SHRINKAGE_NEGLIGIBLE");

  py::list warn, shared, small;
  py::dict bands;
  for (py::handle t : terms) {
    // A shrinkage that is not a number fails every comparison: no band.
    const double s = pysupport::float_of(shrink[t]);
    // The empty band stays for small effects too, so every term gets an entry in the map and the
    // effect table can look up each one without a test.
    const char* band = "";
    if (s < warning) {
      warn.append(t);
      band = "warn";
    } else if (warning <= s && s < substantial) {
      shared.append(t);
      band = "note";
    } else if (substantial <= s && s < negligible) {
      small.append(t);
    }
    bands[t] = band;
  }

  py::list lines;
  direction_lines(model, terms, lines);
  if (!warn.empty()) {
    std::string text = core::format(
        "WARNING: the prior decides more than the data for: {0}. Their values are not reliable as physical "
        "quantities.",
        pysupport::joined(warn));
    const py::list others = partners(strong_corrs, warn);
    if (!others.empty())
      text += core::format(" Terms strongly correlated with them are affected too: {0}.", pysupport::joined(others));
    text += " Remedies: more stars, wider sky coverage, or remove one of the terms.";
    lines.append(py::make_tuple("warn", text));
  }
  if (!shared.empty()) {
    lines.append(py::make_tuple(
        "amber", core::format("The prior has a substantial effect on: {0}. Data and prior share the decision for {1}.",
                              pysupport::joined(shared), shared.size() == 1 ? "this term" : "these terms")));
  }
  // This chooses the wording below: the claim that the data decide every term may appear only when
  // no term is in the warn or note band.
  const bool flagged = !warn.empty() || !shared.empty();
  if (!small.empty()) {
    lines.append(
        py::make_tuple("ok", core::format(flagged ? "It has a small effect on: {0}."
                                                  : "The data decide every term; the prior has a small effect on: {0}.",
                                          pysupport::joined(small))));
  }
  if (!flagged && small.empty()) {
    // The three lists share no term, so a total below the number of terms means that some are in
    // none of them. The closing line about the other terms is left out when nothing is flagged,
    // because the messages above then already cover them.
    lines.append(
        py::make_tuple("ok", "The prior has no measurable effect: this fit is essentially plain least squares."));
  } else if (flagged && warn.size() + shared.size() + small.size() < terms.size()) {
    lines.append(py::make_tuple("ok", "The data decide all the other terms."));
  }
  return py::make_tuple(diag, lines, bands);
}

}  // namespace merivel
