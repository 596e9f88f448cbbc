#include "worker/residuals_csv.hpp"

#include "core/geometry.hpp"
#include "core/pyformat.hpp"
#include "worker/statistics.hpp"

#include <initializer_list>

namespace worker {
namespace {

// A field in double quotes (quotes inside doubled) only when it holds a
// comma, a double quote or a line break.
std::string csv_field(std::string_view s) {
  if (s.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(s);
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

void append_row(std::string& out, std::initializer_list<std::string> fields) {
  bool first = true;
  for (const std::string& f : fields) {
    if (!first) out += ',';
    out += csv_field(f);
    first = false;
  }
  out += "\r\n";
}

}  // namespace

std::string residuals_csv(const ResidualsTable& t) {
  const std::string l1(t.label_1), l2(t.label_2);
  std::string out;
  append_row(out, {"star", l1 + "_deg", l2 + "_deg", "rigorous_d" + l1, "rigorous_d" + l2, "rigorous_total",
                   "first_order_d" + l1, "first_order_d" + l2, "first_order_total"});
  const auto res = [](double v) { return core::format("{0:.4f}", v); };
  for (std::size_t i = 0; i < t.n; ++i) {
    const double ra = t.rigorous[i], rb = t.rigorous[t.n + i];
    const double la = t.first_order[i], lb = t.first_order[t.n + i];
    append_row(out, {core::format("{0}", i + 1), core::format("{0:.6f}", core::degrees(t.coord_1[i])),
                     core::format("{0:.6f}", core::degrees(t.coord_2[i])), res(ra), res(rb), res(star_total(ra, rb)),
                     res(la), res(lb), res(star_total(la, lb))});
  }
  return out;
}

}  // namespace worker
