#pragma once
// Small services of the hosting interpreter that several modules use:
// print_line for every console line we write, FloatErrorsIgnored around
// term evaluations that may divide by zero, tune_allocator once per process.

#include "pysupport/pybind11.hpp"

#include <array>
#include <string>

namespace pysupport {

// numpy's floating-point error reporting set to "ignore" for every category
// while the guard lives; the previous settings come back on every exit,
// normal or by exception. Division by zero, overflow and invalid operations
// then give inf/nan silently, to be reported later by term.
class FloatErrorsIgnored {
 public:
  FloatErrorsIgnored();
  ~FloatErrorsIgnored();
  FloatErrorsIgnored(const FloatErrorsIgnored&) = delete;
  FloatErrorsIgnored& operator=(const FloatErrorsIgnored&) = delete;

 private:
  py::object previous_;
  // Within another guard: the error object's items as found.
  bool already_ = false;
  std::array<py::object, 3> items_;
};

// One line on the interpreter's sys.stdout (text + "\n"), so that our lines
// interleave in order with everything Python prints.
void print_line(const std::string& text);

}  // namespace pysupport
