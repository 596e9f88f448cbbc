#include "worker/coefficients.hpp"

#include "core/coefficient_text.hpp"
#include "core/pyformat.hpp"
#include "pysupport/errors.hpp"
#include "pysupport/text.hpp"

#include <string>

namespace worker {
namespace {

// The file's bytes; the file is closed whatever happens.
py::bytes read_bytes(const py::object& path) {
  py::object file = py::module_::import("io").attr("open")(path, "rb");
  try {
    py::bytes raw = file.attr("read")();
    file.attr("close")();
    return raw;
  } catch (...) {
    // Reached when the read or the first close throws; the bare throw then passes on the original
    // exception.
    file.attr("close")();
    throw;
  }
}

}  // namespace

py::dict read_coefficients(py::object path) {
  const py::bytes raw = read_bytes(path);
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(raw.ptr(), &data, &size) != 0) throw py::error_already_set();
  // The strict decoder, for its own error and message; what it accepts is
  // valid UTF-8, which the line rules then read as bytes. Its text is let
  // go at once: the file's bytes and that text are the most the reader
  // ever holds.
  if (!py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(data, size, nullptr))) throw py::error_already_set();

  const core::CoefficientText parsed = core::parse_coefficients(std::string_view(data, static_cast<std::size_t>(size)));
  const auto name = [&] { return pysupport::str_of(py::module_::import("os.path").attr("basename")(path)); };
  switch (parsed.fault) {
    case core::CoefficientFault::cannot_read:
      pysupport::raise_error(PyExc_ValueError,
                             core::format("{0}, line {1}: cannot read {2!r}", name(), parsed.line, parsed.text));
    case core::CoefficientFault::not_a_number:
      pysupport::raise_error(PyExc_ValueError,
                             core::format("{0}, line {1}: {2!r} is not a number", name(), parsed.line, parsed.text));
    case core::CoefficientFault::no_coefficients:
      pysupport::raise_error(PyExc_ValueError, core::format("{0} contains no coefficients", name()));
    case core::CoefficientFault::none:
      break;
  }
  py::dict result;
  for (const auto& [term, value] : parsed.coefficients) result[py::str(term.data(), term.size())] = py::float_(value);
  return result;
}

}  // namespace worker
