#include "merivel/pipeline/pipeline.hpp"

#include "merivel/pipeline/console.hpp"
#include "merivel/pipeline/run.hpp"
#include "merivel/pipeline/summary.hpp"

namespace merivel {

void register_pipeline(py::module_& m) {
  register_console(m);
  register_summary(m);
  register_run(m);
}

}  // namespace merivel
