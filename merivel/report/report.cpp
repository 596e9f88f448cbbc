#include "merivel/report/report.hpp"

#include "merivel/report/prior.hpp"

namespace merivel {

void register_report(py::module_& m) { register_prior_assessment(m); }

}  // namespace merivel
