#include "merivel/pipeline/pipeline.hpp"

namespace merivel {

void register_pipeline(py::module_& /*m*/) {}

}  // namespace merivel
