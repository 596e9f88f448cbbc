#pragma once
// Small services of the hosting interpreter that several modules use.

#include "pysupport/pybind11.hpp"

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
};

// Keeps freed heap memory in the process instead of handing it back to the
// system after every call. A fit allocates and frees the same few
// per-star arrays (tens of kilobytes to megabytes) thousands of times; with
// glibc's default thresholds each cycle returns the pages and faults them
// in again, which makes large fits grow faster than linearly with the
// number of stars. A no-op where the C library is not glibc.
void tune_allocator();

// One line on the interpreter's sys.stdout (text + "\n"), so that our lines
// interleave in order with everything Python prints.
void print_line(const std::string& text);

}  // namespace pysupport
