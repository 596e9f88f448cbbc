#include "merivel/report/report.hpp"

#include "merivel/report/comparison.hpp"
#include "merivel/report/correlation.hpp"
#include "merivel/report/results.hpp"

namespace merivel {

void register_report(py::module_& m) {
  register_pointing_results(m);
  register_correlation(m);
  register_comparison(m);
}

}  // namespace merivel
