#pragma once
// Small services of the hosting interpreter that several modules use:
// console_write and print_line for every console line we write,
// FloatErrorsIgnored around term evaluations that may divide by zero.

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

// sys.<name> as it is now (sys.stdout, sys.stderr); None when it is None or
// absent.
py::object sys_stream(const char* name);

// Every console line of ours goes through console_write. A console that
// cannot take the text any more (a pipe whose reader has gone, a full disk:
// an OSError from the write) must not end the run or change its status: the
// text is dropped and the stream's file descriptor pointed at the null
// device, where its pending bytes and all later output go. A None stream
// (standard output or error closed at start) takes nothing. Every other
// failure of the write reaches the caller.
void console_write(py::handle stream, py::handle text);

// One line on the interpreter's sys.stdout (text + "\n"), so that our lines
// interleave in order with everything Python prints.
void print_line(const std::string& text);

// The same on sys.stderr, for a text that is already a str.
void print_error_line(py::handle text);

// Flushes sys.stdout and sys.stderr with the same treatment of a console
// that has gone, so that the interpreter's own flush at exit finds nothing
// left to fail on (it would report the failure and exit with 120).
void flush_console();

}  // namespace pysupport
