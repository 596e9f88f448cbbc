#include "merivel/pipeline/pipeline.hpp"

#include "merivel/pipeline/console.hpp"

namespace merivel {

void register_pipeline(py::module_& m) { register_console(m); }

}  // namespace merivel
