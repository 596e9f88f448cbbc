// Console: the lines a run shows the user, coloured with ANSI SGR sequences
// when the stream is a terminal that takes them.

#include "merivel/pipeline/console.hpp"

#include "core/pyformat.hpp"
#include "pysupport/pyclass.hpp"

#include <string>

namespace merivel {
namespace {

const char* const kConsoleDoc = "Console output, in colour where the terminal supports it and plain text elsewhere.";

py::dict colour_codes() {
  py::dict codes;
  codes["red"] = "31";
  codes["green"] = "32";
  codes["yellow"] = "33";
  codes["magenta"] = "35";
  codes["bold"] = "1";
  return codes;
}

py::object stdout_now() {
  PyObject* out = PySys_GetObject("stdout");  // borrowed
  return out ? py::reinterpret_borrow<py::object>(out) : py::object(py::none());
}

void console_init(py::object self, py::object stream) {
  self.attr("stream") = pysupport::truthy(stream) ? stream : stdout_now();
  self.attr("colour") = py::bool_(pysupport::truthy(self.attr("_supports_colour")()));
}

bool supports_colour(py::object self) {
  py::object isatty = pysupport::attribute_or_none(self.attr("stream"), "isatty");
  if (isatty.is_none() || !pysupport::truthy(isatty())) return false;
  py::object environ = py::module_::import("os").attr("environ");
  py::object get = environ.attr("get");
  if (pysupport::truthy(get("WT_SESSION"))) return true;
  if (pysupport::truthy(get("ANSICON"))) return true;
  if (py::str("ON").equal(get("ConEmuANSI"))) return true;
  const std::string term = pysupport::str_of(get("TERM", "").attr("lower")());
  return !(term.empty() || term == "dumb" || term == "unknown");
}

// One write of the whole line; the stream's own buffering decides when it
// reaches the terminal.
void say(py::object self, py::object text, py::object colour) {
  std::string line = pysupport::str_of(text);
  if (pysupport::truthy(colour) && pysupport::truthy(self.attr("colour"))) {
    py::object code = self.attr("CODES")[colour];
    line = core::format("\x1b[{0}m{1}\x1b[0m", pysupport::str_of(code), line);
  }
  self.attr("stream").attr("write")(py::str(line + "\n"));
}

}  // namespace

void register_console(py::module_& m) {
  py::object cls = pysupport::plain_class(m, "Console", kConsoleDoc);
  cls.attr("CODES") = colour_codes();
  // pybind11 treats a function named "__init__" as the constructor of one
  // of its own classes, so the function carries the class name instead.
  py::cpp_function init(&console_init, py::name("Console"), py::is_method(cls), py::arg("stream") = py::none());
  py::setattr(cls, "__init__", init);
  pysupport::add_method(cls, "_supports_colour", &supports_colour,
                        py::doc("Whether the terminal behind the stream takes colour sequences."));
  pysupport::add_method(cls, "say", &say, py::arg("text") = "", py::arg("colour") = py::none(),
                        py::doc("Write one line, in the named colour of CODES when colour is on."));
}

}  // namespace merivel
