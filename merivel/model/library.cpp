#include "merivel/model/library.hpp"

#include "core/pyformat.hpp"
#include "merivel/model/common.hpp"
#include "pysupport/errors.hpp"
#include "pysupport/text.hpp"

#include <algorithm>

namespace merivel::model {
namespace {

const char* const kSyntaxMessage = "{0}, line {1}: {2}. Check the brackets, commas and quotes on that line.";

[[noreturn]] void raise_syntax(const std::string& fname, py::handle error) {
  pysupport::term_error.raise(core::format(kSyntaxMessage, fname, pysupport::str_of(error.attr("lineno")),
                                           pysupport::capped_str(error.attr("msg"))));
}

// A NUL character: Python 3.11 refuses such source with a ValueError
// instead of a syntax error, so it is reported here with its line.
[[noreturn]] void raise_nul(const std::string& fname, const std::string& source) {
  const std::size_t at = source.find('\0');
  const auto line = 1 + std::count(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(at), '\n');
  pysupport::term_error.raise(
      core::format("{0}, line {1}: the file contains a null character, which Python source cannot hold. "
                   "Save the file again as plain UTF-8 text.",
                   fname, static_cast<long long>(line)));
}

// Python's parser gives up on source that nests too deeply with a
// MemoryError or RecursionError rather than a syntax error; whatever else
// stops the parse is reported the same way, as a fault of the file.
[[noreturn]] void raise_too_deep(const std::string& fname) {
  pysupport::term_error.raise(
      core::format("{0}: the file nests too deeply for Python to read it (brackets or operators inside one "
                   "another). Write the deepest formulas in simpler steps.",
                   fname));
}

py::object parse(py::handle path, const std::string& fname) {
  // The interpreter accepts a byte-order mark at the start of a source
  // file, so the check must too: utf-8-sig drops it and is UTF-8 otherwise.
  py::object io_open = py::module_::import("io").attr("open");
  py::object file = io_open(path, "r", py::arg("encoding") = "utf-8-sig");
  py::str source;
  try {
    source = file.attr("read")();
  } catch (...) {
    file.attr("close")();
    throw;
  }
  file.attr("close")();

  py::module_ ast = py::module_::import("ast");
  try {
    return ast.attr("parse")(source, py::arg("filename") = fname);
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_SyntaxError)) raise_syntax(fname, e.value());
    if (e.matches(PyExc_ValueError)) {
      const std::string utf8 = pysupport::str_of(source);
      if (utf8.find('\0') != std::string::npos) raise_nul(fname, utf8);
    }
    if (!pysupport::is_ordinary(e)) throw;
    raise_too_deep(fname);
  }
}

}  // namespace

py::object key_name(py::handle node) {
  for (const char* attr : {"value", "s"}) {
    py::object v = py::getattr(node, attr, py::none());
    if (PyUnicode_Check(v.ptr())) return v;
  }
  return py::none();
}

void check_duplicates(py::object path) {
  const std::string fname = base_name(path);
  py::object tree = parse(path, fname);
  py::module_ ast = py::module_::import("ast");
  py::object dict_type = ast.attr("Dict");
  for (py::handle node : ast.attr("walk")(tree)) {
    const int is_dict = PyObject_IsInstance(node.ptr(), dict_type.ptr());
    if (is_dict < 0) throw py::error_already_set();
    if (!is_dict) continue;
    py::dict seen;
    for (py::handle key : node.attr("keys")) {
      if (key.is_none()) continue;  // a ** expansion
      py::object name = key_name(key);
      if (name.is_none()) continue;
      py::object line = key.attr("lineno");
      if (seen.contains(name)) {
        pysupport::term_error.raise(
            core::format("{0}: the term {1} is defined twice (lines {2} and {3}). Remove or rename one of them.", fname,
                         pysupport::capped_str(name), pysupport::str_of(seen[name]), pysupport::str_of(line)));
      }
      seen[name] = line;
    }
  }
}

std::string line_in_traceback(py::handle path, py::handle tb) {
  if (!tb || tb.is_none()) return "";  // an error raised by C code may carry no traceback
  py::list entries = py::module_::import("traceback").attr("extract_tb")(tb);
  py::object target = abs_path(path);
  for (py::ssize_t i = static_cast<py::ssize_t>(entries.size()) - 1; i >= 0; --i) {
    py::handle entry = entries[static_cast<std::size_t>(i)];
    if (abs_path(entry.attr("filename")).equal(target))
      return core::format(", line {0}", pysupport::str_of(entry.attr("lineno")));
  }
  return "";
}

std::string line_in(py::object path) {
  py::tuple info = py::module_::import("sys").attr("exc_info")();
  return line_in_traceback(path, info[2]);
}

py::object load_module(py::handle path, py::handle module_name) {
  const std::string fname = base_name(path);
  py::module_ util = py::module_::import("importlib.util");
  try {
    py::object spec = util.attr("spec_from_file_location")(module_name, path);
    py::object module = util.attr("module_from_spec")(spec);
    spec.attr("loader").attr("exec_module")(module);
    return module;
  } catch (py::error_already_set& e) {
    if (!pysupport::is_ordinary(e)) throw;
    // A syntax error of the user's own file is shown like the parser's; one
    // in a module that the file imports is a failure at the import line.
    if (e.matches(PyExc_SyntaxError)) {
      py::object where = py::getattr(e.value(), "filename", py::none());
      if (!where.is_none() && abs_path(where).equal(abs_path(path))) raise_syntax(fname, e.value());
    }
    pysupport::term_error.raise(core::format("{0}{1}: {2}: {3}", fname, line_in_traceback(path, e.trace()),
                                             pysupport::type_name(e.value()), pysupport::capped_str(e.value())));
  }
}

void library_init(py::object self, py::object folder) {
  py::dict files, modules;
  self.attr("folder") = folder;
  self.attr("files") = files;
  self.attr("modules") = modules;

  py::object standard;
  try {
    standard = py::module_::import("tessary");
  } catch (py::error_already_set& e) {
    if (!pysupport::is_ordinary(e)) throw;
    pysupport::term_error.raise(
        core::format("The protected standard terms could not be loaded. Reinstall Merivel. {0}: {1}",
                     pysupport::type_name(e.value()), pysupport::str_of(e.value())));
  }
  modules[kStandard] = standard;
  py::object file = py::getattr(standard, "__file__", py::none());
  files[kStandard] = file.is_none() ? py::str("tessary") : file;

  py::module_ os_path = py::module_::import("os.path");
  py::object path = os_path.attr("join")(folder, kAdditionalFile);
  if (!py::cast<bool>(os_path.attr("isfile")(path))) return;
  check_duplicates(path);
  files[kAdditional] = path;
  modules[kAdditional] = load_module(path, py::str("merivel_additional_terms"));
}

}  // namespace merivel::model
