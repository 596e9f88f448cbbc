#include "merivel/settings.hpp"

namespace merivel {

void register_settings(py::module_& /*m*/) {}

}  // namespace merivel
