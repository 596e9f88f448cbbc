#include "tessary/terms.hpp"

namespace tessary {

void register_terms(py::module_& /*m*/) {}

}  // namespace tessary
