#include "merivel/model.hpp"

namespace merivel {

void register_model(py::module_& /*m*/) {}

}  // namespace merivel
