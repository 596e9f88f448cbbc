#include "merivel/report/report.hpp"

#include "merivel/report/coefficients.hpp"
#include "merivel/report/comparison.hpp"
#include "merivel/report/correlation.hpp"
#include "merivel/report/figure.hpp"
#include "merivel/report/page.hpp"
#include "merivel/report/prior.hpp"
#include "merivel/report/results.hpp"

namespace merivel {

void register_report(py::module_& m) {
  register_prior_assessment(m);
  register_pointing_results(m);
  register_correlation(m);
  register_comparison(m);
  register_coefficients(m);
  register_report_figure(m);
  register_report_page(m);
}

}  // namespace merivel
