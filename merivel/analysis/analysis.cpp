#include "merivel/analysis/analysis.hpp"

#include "merivel/analysis/parts.hpp"

namespace merivel {

void register_analysis(py::module_& m) {
  register_analysis_data(m);
  register_analysis_stats(m);
  register_analysis_fit(m);
}

}  // namespace merivel
