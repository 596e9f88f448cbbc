#include "merivel/analysis.hpp"

namespace merivel {

void register_analysis(py::module_& /*m*/) {}

}  // namespace merivel
