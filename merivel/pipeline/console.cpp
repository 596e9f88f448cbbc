// Console: the lines a run shows the user, coloured with ANSI SGR sequences
// when the stream is a terminal that takes them.

#include "merivel/pipeline/console.hpp"

#include "core/pyformat.hpp"
#include "pysupport/pyclass.hpp"
#include "pysupport/pyruntime.hpp"

#include <string>

namespace merivel {

py::dict colour_codes() {
  py::dict codes;
  codes["red"] = "31";
  codes["green"] = "32";
  codes["yellow"] = "33";
  codes["magenta"] = "35";
  codes["bold"] = "1";
  return codes;
}

void console_init(py::object self, py::object stream) {
  self.attr("stream") = pysupport::truthy(stream) ? stream : pysupport::sys_stream("stdout");
  self.attr("colour") = py::bool_(pysupport::truthy(self.attr("_supports_colour")()));
}

bool console_supports_colour(py::object self) {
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
// reaches the terminal. A console that has gone (or a None stream) takes
// nothing, and the run goes on.
void console_say(py::object self, py::object text, py::object colour) {
  std::string line = pysupport::str_of(text);
  if (pysupport::truthy(colour) && pysupport::truthy(self.attr("colour"))) {
    py::object code = self.attr("CODES")[colour];
    line = core::format("\x1b[{0}m{1}\x1b[0m", pysupport::str_of(code), line);
  }
  pysupport::console_write(self.attr("stream"), py::str(line + "\n"));
}

}  // namespace merivel
