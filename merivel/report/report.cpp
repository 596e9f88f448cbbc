#include "merivel/report/report.hpp"

#include "merivel/report/coefficients.hpp"
#include "merivel/report/prior.hpp"

namespace merivel {

void register_report(py::module_& m) {
  register_prior_assessment(m);
  register_coefficients(m);
}

}  // namespace merivel
