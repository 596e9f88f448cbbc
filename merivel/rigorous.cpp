#include "merivel/rigorous.hpp"

namespace merivel {

void register_rigorous(py::module_& /*m*/) {}

}  // namespace merivel
