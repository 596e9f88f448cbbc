#include "merivel/report/report.hpp"

namespace merivel {

void register_report(py::module_& /*m*/) {}

}  // namespace merivel
