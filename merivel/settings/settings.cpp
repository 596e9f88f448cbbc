/*
 * Turns a settings file into the run's Context and fills the Python submodule that offers this.
 * load_settings drives the work: read_parser loads the INI text, get_value hands out stripped
 * strings, number and aux_spec turn those into checked Python values, and the results go by
 * keyword to the class held in context_class(). That holder is empty until register_settings has
 * stored the class, so registration comes first. A refused value ends in fail, which throws
 * SettingsError, so load_settings builds a Context only after its checks have passed.
 */
#include "merivel/settings/settings.hpp"

#include "core/numbertext.hpp"
#include "core/pyformat.hpp"
#include "core/quote.hpp"
#include "merivel/settings/context.hpp"
#include "pysupport/errors.hpp"
#include "pysupport/lifetime.hpp"
#include "pysupport/pyclass.hpp"
#include "pysupport/text.hpp"

#include <cmath>
#include <cstddef>
#include <string>

namespace merivel {
namespace {

using pysupport::capped_repr;
using pysupport::capped_str;
using pysupport::str_of;
using pysupport::truthy;

// Lower case, because load_settings lowers the written word before comparing. register_settings
// exports these by index, so a new choice must be added there too.
const char* const kWeightingChoices[] = {"off", "on", "auto"};

const char* const kContextDoc =
    "Everything one run needs: the settings, the selected terms and the auxiliary values.\n\n"
    "Built by load_settings; the data reader later adds data_lines and, for a column\n"
    "specification, the per-star auxiliary values.";

// Does not return: code after a call to it may rely on the tested condition.
[[noreturn]] void fail(const std::string& message) { pysupport::settings_error.raise(message); }

// Python's own str methods, so Unicode white space and letter case are handled as in Python code.
py::object strip(py::handle s) { return s.attr("strip")(); }
py::object lower(py::handle s) { return s.attr("lower")(); }

// int(digits) for any length: converted in pieces short enough for the
// interpreter's limit on digits per conversion, whatever it is set to.
py::object whole_value(const std::string& text) {
  // The sign is set aside first, so that the pieces are added as magnitudes and the total is
  // negated once at the end. Callers test the text beforehand.
  std::size_t start = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    start = 1;
  }
  // Python does not accept a digit limit below 640 (other than 0, which means none), so a piece of
  // 600 digits converts under every setting.
  constexpr std::size_t kPiece = 600;
  py::object value = py::int_(0);
  for (std::size_t i = start; i < text.size(); i += kPiece) {
    const std::string piece = text.substr(i, kPiece);
    PyObject* part = PyLong_FromString(piece.c_str(), nullptr, 10);
    if (!part) throw py::error_already_set();
    // The scale follows the length of this piece, as the last one may be shorter: 1300 digits are
    // taken as 600, 600 and 100, and the last step multiplies by 10**100. Python integers keep
    // this exact.
    py::object scale = py::int_(10).attr("__pow__")(piece.size());
    value = value * scale + py::reinterpret_steal<py::object>(part);
  }
  return negative ? py::object(-value) : value;
}

// float(text) for a text already known to be plain decimal notation.
double decimal_value(const std::string& text) {
  // With no overflow exception named, a value too large comes back as infinity instead of an
  // error; finite_decimal relies on that to refuse it.
  const double v = PyOS_string_to_double(text.c_str(), nullptr, nullptr);
  // -1.0 is both the error return and a legal value, so only a pending Python error tells the two
  // apart.
  if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return v;
}

// Plain decimal notation whose value is a finite number: "1e999" reads as
// infinity and is refused like the word itself.
bool finite_decimal(const std::string& text) {
  // The notation is tested first: decimal_value raises Python's ValueError on text it cannot
  // parse, and that would escape in place of the SettingsError.
  return core::is_decimal_text(text) && std::isfinite(decimal_value(text));
}

// An absent section or key gives the fallback untouched when optional and an error when required.
// A key that is present but blank is not absent: if optional it gives the empty string, not the
// fallback, so a blank axis_weighting is refused rather than read as "off".
py::object get_value(py::handle cp, py::handle section, py::handle key, const std::string& fname, bool required,
                     py::handle fallback) {
  if (!truthy(cp.attr("has_section")(section))) {
    if (required) fail(core::format("{0}: the section [{1}] is missing.", fname, str_of(section)));
    return py::reinterpret_borrow<py::object>(fallback);
  }
  if (!truthy(cp.attr("has_option")(section, key))) {
    if (required)
      fail(core::format("{0}: \"{1}\" is missing from the section [{2}].", fname, str_of(key), str_of(section)));
    return py::reinterpret_borrow<py::object>(fallback);
  }
  // Raw reading keeps percent signs literal even for a parser that has interpolation switched on,
  // as one passed in through _get may have.
  py::object value = strip(cp.attr("get")(section, key, py::arg("raw") = true));
  if (required && !truthy(value))
    fail(core::format("{0}: \"{1}\" in [{2}] is empty.", fname, str_of(key), str_of(section)));
  return value;
}

// Converts the text and tests it against inclusive bounds, where None leaves that side open: with
// -90 and 90 a latitude of 90 passes and 90.5 fails. NaN cannot slip through the comparisons,
// since finite_decimal has refused it already.
py::object number(py::handle text, const std::string& key, const std::string& fname, py::handle low, py::handle high,
                  bool integer) {
  const std::string written = str_of(text);
  const std::string bare = str_of(strip(text));
  if (integer ? !core::is_whole_text(bare) : !finite_decimal(bare))
    fail(core::format("{0}: {1} = {2} is not a{3} number.", fname, key, capped_repr(text), integer ? " whole" : ""));
  py::object value = integer ? whole_value(bare) : py::float_(decimal_value(bare));
  // The comparison is between Python objects, so a whole number of any length is tested without
  // overflow.
  if ((!low.is_none() && value < low) || (!high.is_none() && value > high))
    fail(core::format("{0}: {1} = {2} must be between {3} and {4}.", fname, key, core::capped(written), str_of(low),
                      str_of(high)));
  return value;
}

// Gives a (kind, value) pair, the form context_init reads: blank or "none" gives ("none", None),
// "12.5" gives ("value", 12.5) and "Column 6" gives ("column", 6).
py::tuple aux_spec(py::handle text, const std::string& key, const std::string& fname) {
  py::object t = lower(strip(text));
  const std::string lowered = str_of(t);
  if (lowered.empty() || lowered == "none") return py::make_tuple("none", py::none());
  // The space after the word is optional, so "column5" is read like "column 5". Text starting with
  // "column" never reaches the number test below: "column 4" fails the limit of 5 and ends in the
  // message about columns.
  if (lowered.compare(0, 6, "column") == 0) {
    const std::string rest = str_of(strip(py::str(lowered.substr(6))));
    if (core::is_digit_text(rest)) {
      py::object n = whole_value(rest);
      if (n >= py::int_(5)) return py::make_tuple("column", n);
    }
    fail(core::format("{0}: {1} = {2}. Write \"column 5\", \"column 6\", ... (columns 1 to 4 are the coordinates).",
                      fname, key, capped_repr(text)));
  }
  if (!finite_decimal(lowered))
    fail(core::format("{0}: {1} = {2}. Use none, a number, or \"column 5\" (values from the data file).", fname, key,
                      capped_repr(text)));
  return py::make_tuple("value", py::float_(decimal_value(lowered)));
}

// Reads the file whole into a new parser, closing it on every exit. Only
// the parser's own complaints become SettingsError; failures to open or to
// decode the file pass unchanged.
py::object read_parser(py::handle path, const std::string& fname) {
  py::object configparser = py::module_::import("configparser");
  // Text after a semicolon or hash sign that follows white space is dropped as a comment, so
  // "a.dat ; night 1" gives "a.dat" while "a#1.dat" stays whole. Without interpolation, percent
  // signs in paths need no doubling.
  py::object cp = configparser.attr("ConfigParser")(py::arg("inline_comment_prefixes") = py::make_tuple(";", "#"),
                                                    py::arg("interpolation") = py::none());
  // Opened outside the try block, as there is nothing to close if opening fails. The fixed
  // encoding keeps the reading independent of the machine's locale.
  py::object file = py::module_::import("builtins").attr("open")(path, py::arg("encoding") = "utf-8");
  try {
    cp.attr("read_file")(file);
  } catch (py::error_already_set& e) {
    // The caught exception object holds the Python error, so the interpreter can run this call
    // before the error is matched and raised again.
    file.attr("close")();
    if (e.matches(configparser.attr("Error"))) {
      const std::string message = core::format("{0} could not be read: {1}", fname, capped_str(e.value()));
      pysupport::settings_error.raise_from(e, message);
    }
    throw;
  }
  file.attr("close")();
  return cp;
}

// merivel.settings.Context, set when the module registers.
py::object& context_class() {
  // Starts as a null object; register_settings assigns the class before it defines load_settings.
  static py::object& cls = pysupport::kept(py::object());
  return cls;
}

py::object load_settings(py::object path, py::object root) {
  py::object os_path = py::module_::import("os.path");
  const std::string fname = str_of(os_path.attr("basename")(path));
  // Tested before opening, so a wrong path gives a SettingsError with the full path instead of the
  // interpreter's error from open.
  if (!truthy(os_path.attr("isfile")(path))) fail(core::format("Settings file not found: {0}", str_of(path)));
  py::object cp = read_parser(path, fname);
  // Relative paths in the file count from its own folder, not the working directory: with settings
  // in /a/b, "../d.txt" becomes /a/d.txt.
  const py::object here = os_path.attr("dirname")(os_path.attr("abspath")(path));
  // Fallbacks are given as text, so a default passes through the same parsing and range tests as a
  // written value.
  const auto get = [&](const char* section, const char* key, bool required = true, const char* fallback = nullptr) {
    return get_value(cp, py::str(section), py::str(key), fname, required,
                     fallback ? py::object(py::str(fallback)) : py::object(py::none()));
  };
  const auto resolve = [&](py::object p) -> py::object {
    if (truthy(os_path.attr("isabs")(p))) return p;
    return os_path.attr("normpath")(os_path.attr("join")(here, p));
  };

  py::object mode = lower(get("data", "mode"));
  const std::string mode_text = str_of(mode);
  if (mode_text != "azel" && mode_text != "hadec")
    fail(core::format("{0}: mode = {1}; it must be azel or hadec.", fname, capped_repr(mode)));

  // The empty fallback makes an absent latitude and a blank one alike: both leave None, which only
  // hadec mode refuses.
  py::object lat_text = get("data", "latitude", false, "");
  py::object latitude = py::none();
  if (truthy(lat_text)) latitude = number(lat_text, "latitude", fname, py::int_(-90), py::int_(90), false);
  if (mode_text == "hadec" && latitude.is_none())
    fail(core::format(
        "{0}: the site latitude is needed in HA/Dec mode. Set latitude in [data], in degrees, north positive.", fname));

  // Order and repeated names are kept, and empty pieces are dropped: "A, ,B," gives A and B. A
  // lone comma passes get_value as non-empty text, hence the separate test for an empty list.
  py::list terms;
  for (py::handle piece : get("model", "terms").attr("split")(",")) {
    py::object name = strip(piece);
    if (truthy(name)) terms.append(name);
  }
  if (terms.empty()) fail(core::format("{0}: no terms are listed in [model].", fname));

  py::object weighting = lower(get("advanced", "axis_weighting", false, "off"));
  const std::string weighting_text = str_of(weighting);
  bool known = false;
  for (const char* choice : kWeightingChoices) known = known || weighting_text == choice;
  if (!known)
    fail(core::format("{0}: axis_weighting = {1}; it must be off, on or auto.", fname, capped_repr(weighting)));

  py::object settings_path = os_path.attr("abspath")(path);
  py::object data_file = resolve(get("data", "file"));
  py::object output = resolve(get("output", "folder"));
  py::tuple aux1 = aux_spec(get("data", "aux1", false, "none"), "aux1", fname);
  py::tuple aux2 = aux_spec(get("data", "aux2", false, "none"), "aux2", fname);
  py::object threshold = number(get("advanced", "correlation_threshold", false, "0.8"), "correlation_threshold", fname,
                                py::int_(0), py::int_(1), false);
  // This default is also written in register_settings and as kFlexureMaxPasses; a change to one
  // does not reach the others.
  py::object passes = number(get("advanced", "flexure_max_passes", false, "50"), "flexure_max_passes", fname,
                             py::int_(2), py::int_(1000), true);

  // The keywords must match the argument names given to add_init in register_settings, where
  // settings_path stands last rather than second.
  return context_class()(py::arg("root") = root, py::arg("settings_path") = settings_path, py::arg("mode") = mode,
                         py::arg("latitude") = latitude, py::arg("terms") = terms, py::arg("data_file") = data_file,
                         py::arg("output") = output, py::arg("aux1") = aux1, py::arg("aux2") = aux2,
                         py::arg("axis_weighting") = weighting, py::arg("correlation_threshold") = threshold,
                         py::arg("flexure_max_passes") = passes);
}

// _get, _aux and _number as the module offers them, with the file name and
// the key as objects.
py::object settings_get(py::object cp, py::object section, py::object key, py::object fname, py::object required,
                        py::object fallback) {
  return get_value(cp, section, key, str_of(fname), truthy(required), fallback);
}

py::tuple settings_aux(py::object text, py::object key, py::object fname) {
  return aux_spec(text, str_of(key), str_of(fname));
}

py::object settings_number(py::object text, py::object key, py::object fname, py::object low, py::object high,
                           py::object integer) {
  return number(text, str_of(key), str_of(fname), low, high, truthy(integer));
}

}  // namespace

void register_settings(py::module_& m) {
  // Must run only once per process, as a second define throws.
  pysupport::settings_error.define(m);
  m.attr("AXIS_WEIGHTING_CHOICES") = py::make_tuple(kWeightingChoices[0], kWeightingChoices[1], kWeightingChoices[2]);

  py::object context = pysupport::plain_class(m, "Context", kContextDoc);
  // The argument names pair by position with the parameters of context_init after self, so both
  // lists must keep one order. The empty tuple is a safe shared default for terms because
  // context_init copies it into a new list.
  pysupport::add_init(
      context, "Context", &context_init, py::arg("root"), py::arg("mode"), py::arg("latitude") = py::none(),
      py::arg("terms") = py::tuple(), py::arg("data_file") = py::none(), py::arg("output") = "Merivel_output",
      py::arg("aux1") = py::make_tuple("none", py::none()), py::arg("aux2") = py::make_tuple("none", py::none()),
      py::arg("axis_weighting") = "off", py::arg("correlation_threshold") = 0.8, py::arg("flexure_max_passes") = 50,
      py::arg("settings_path") = py::none());
  pysupport::add_property(context, "library", &context_library,
                          "The term library of the folder root, built on first use and kept for the run.");
  pysupport::add_method(context, "termset", &context_termset, py::arg("selected") = py::none(),
                        py::doc("A new TermSet of the selected names (the settings' terms when selected is None)."));
  pysupport::add_property(context, "labels", &context_labels,
                          "The axis labels of the mode: (\"Az\", \"El\") or (\"HA\", \"Dec\").");
  context_class() = context;

  m.def("load_settings", &load_settings, py::arg("path"), py::arg("root"),
        "Reads and tests the settings file `path` and returns the run Context, with `root` (the application\n"
        "folder) as its root. Every problem in the file raises SettingsError; failures to open or decode\n"
        "the file pass unchanged.");
  // The Python keyword is "default", a reserved word in C++, so the parameter behind it is called
  // fallback.
  m.def("_get", &settings_get, py::arg("cp"), py::arg("section"), py::arg("key"), py::arg("fname"),
        py::arg("required") = true, py::arg("default") = py::none(),
        "The stripped value of section/key, or `default` when an optional key or its section is absent.");
  m.def("_aux", &settings_aux, py::arg("text"), py::arg("key"), py::arg("fname"),
        "An auxiliary specification: (\"none\", None), (\"value\", x) or (\"column\", N) with N >= 5.");
  m.def("_number", &settings_number, py::arg("text"), py::arg("key"), py::arg("fname"), py::arg("low") = py::none(),
        py::arg("high") = py::none(), py::arg("integer") = false,
        "The number written in `text`, tested against the bounds that are given.");
}

}  // namespace merivel
