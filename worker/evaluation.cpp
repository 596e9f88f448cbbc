/*
 * Evaluates a given coefficient file against a data set and reports the residuals of both model
 * forms. evaluate splits the arguments, loads the Python package, and lets guarded_steps fill an
 * Evaluation, from which print_summary prints the table and write_residuals the CSV. Only
 * guarded_steps runs under the handler that turns input errors into exit code 2; failures before
 * or after it reach the caller. Coordinates and coefficients are held in radians, residuals in
 * arcseconds.
 */
#include "worker/evaluation.hpp"

#include "core/geometry.hpp"
#include "core/pyformat.hpp"
#include "core/stats.hpp"
#include "pysupport/arrays.hpp"
#include "pysupport/errors.hpp"
#include "pysupport/pyclass.hpp"
#include "pysupport/pyruntime.hpp"
#include "pysupport/text.hpp"
#include "worker/coefficients.hpp"
#include "worker/entry.hpp"
#include "worker/residuals_csv.hpp"
#include "worker/statistics.hpp"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace worker {

const char* const kEvaluationHelp =
    "Merivel -- how well does a GIVEN pointing model describe a data set? No fitting is done.\n"
    "\n"
    "    Merivel200.exe --evaluate DATA COEFFICIENTS [SETTINGS] [--external]\n"
    "\n"
    "DATA          pointing data file, in the usual format\n"
    "COEFFICIENTS  coefficient file: one term and its value in arcsec per line, '#' for\n"
    "              comments (see coefficients_template.txt). The file written by merivel.py\n"
    "              after each fit can be used directly.\n"
    "SETTINGS      settings file giving the mode, latitude and aux values (default settings.ini)\n"
    "--external    the coefficients were not fitted on this data set (another night, another\n"
    "              program): no degrees of freedom are then removed from the Population SD\n"
    "\n"
    "Prints the RMS of the rigorous and first-order models at these coefficients, and writes\n"
    "the residual of every star to a CSV file in the output folder of the settings file.\n";

namespace {

// Unrepresentable characters become "?" from now on, for the rest of the
// process; a stream without the setting, or refusing it, stays as it is.
void replace_unencodable(const char* stream_name) {
  py::object stream = py::module_::import("sys").attr(stream_name);
  // Also covers a stream that is None, as Python sets it in a process without a console.
  if (!py::hasattr(stream, "reconfigure")) return;
  try {
    stream.attr("reconfigure")(py::arg("errors") = "replace");
  } catch (py::error_already_set& e) {
    if (!pysupport::is_ordinary(e)) throw;
  }
}

// The arguments stay Python objects, so a path need not be a string. The comparisons use Python
// equality, under which a non-string simply differs from the text.
struct Arguments {
  std::vector<py::object> paths;
  std::vector<py::object> flags;
  bool has_flag(const char* flag) const {
    return std::any_of(flags.begin(), flags.end(), [&](const py::object& f) { return f.equal(py::str(flag)); });
  }
  bool has_path(const char* path) const {
    return std::any_of(paths.begin(), paths.end(), [&](const py::object& p) { return p.equal(py::str(path)); });
  }
  // A misspelled switch must stop the run: ignoring a mistyped --external would silently change
  // the Population SD.
  bool unknown_flag() const {
    return std::any_of(flags.begin(), flags.end(), [](const py::object& f) {
      return !f.equal(py::str("--help")) && !f.equal(py::str("--external"));
    });
  }
};

Arguments split_arguments(const py::list& argv) {
  Arguments a;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    py::object item = argv[i];
    // Only two dashes make a flag, so "-h" lands among the paths, and evaluate has to look for it
    // there.
    const bool flag = py::isinstance<py::str>(item) && pysupport::truthy(item.attr("startswith")("--"));
    (flag ? a.flags : a.paths).push_back(item);
  }
  return a;
}

// What the evaluation needs of the package, loaded only once the arguments
// are known to be good.
struct Services {
  py::object load_settings, analysis, rigorous, console;
};

Services load_services() {
  Services s;
  s.load_settings = py::module_::import("merivel.settings").attr("load_settings");
  py::module_::import("merivel.model");
  s.analysis = py::module_::import("merivel.analysis");
  s.rigorous = py::module_::import("merivel.rigorous");
  s.console = py::module_::import("merivel.pipeline").attr("Console")();
  return s;
}

// A problem in the user's input: the four error classes and any ValueError.
bool is_input_error(const py::error_already_set& e) { return is_known_error(e) || e.matches(PyExc_ValueError); }

// Everything the guarded steps produce.
struct Evaluation {
  py::object ctx;
  py::list terms;
  py::tuple coords;  // commanded 1, commanded 2, observed 1, observed 2 (radians)
  std::size_t n = 0;
  pysupport::DoubleArray rigorous, first_order;  // residual vectors, arcsec
};

// Later code reads the second axis at offset n through raw pointers, so a shorter vector would be
// read past its end. The error is a C++ exception, not a Python one, so the handler in evaluate
// does not turn it into exit code 2.
pysupport::DoubleArray residual_vector(py::object values, std::size_t n) {
  pysupport::DoubleArray r = pysupport::as_doubles(values);
  if (static_cast<std::size_t>(r.size()) != 2 * n)
    throw std::runtime_error("compute_residuals gave a residual vector of the wrong length");
  return r;
}

// Runs the steps that can fail on the user's input, in dependency order: settings, coefficients,
// data, checks, then residuals. The settings come first because both loading the data and building
// the term set need ctx.
Evaluation guarded_steps(const Services& s, const py::object& settings, const py::object& coefficients,
                         const py::object& data_path, const py::object& app_dir) {
  Evaluation e;
  e.ctx = s.load_settings(settings, py::str(app_dir));
  if (!pysupport::truthy(py::module_::import("os.path").attr("isfile")(coefficients)))
    pysupport::raise_error(PyExc_ValueError,
                           core::format("Coefficient file not found: {0}", pysupport::str_of(coefficients)));

  const py::dict read = read_coefficients(coefficients);
  const double as_per_rad = py::float_(s.analysis.attr("AS_PER_RAD"));
  pysupport::DoubleArray coef = pysupport::new_vector(read.size());
  double* out = coef.mutable_data();
  // Terms and coefficients are filled in one pass over the dict, so entry i of coef belongs to
  // entry i of e.terms. compute_residuals receives them as two separate arguments and must find
  // them in the same order. The division turns the file's arcseconds into radians.
  for (auto item : read) {
    e.terms.append(item.first);
    *out++ = py::cast<double>(item.second) / as_per_rad;
  }

  py::object data = s.analysis.attr("load_data")(e.ctx, data_path);
  e.coords = py::tuple(s.analysis.attr("coordinates")(data));
  e.n = static_cast<std::size_t>(py::len(e.coords[0]));

  py::object termset = e.ctx.attr("termset")(e.terms);
  // Runs before any residual is computed, so a term that fails this check stops the run first.
  termset.attr("check_finite")(e.coords[0], e.coords[1]);

  const pysupport::DoubleArray c1 = pysupport::as_doubles(e.coords[0]);
  const pysupport::DoubleArray c2 = pysupport::as_doubles(e.coords[1]);
  // The middle star by commanded coordinate 2, equal values in data order.
  const std::size_t stars = static_cast<std::size_t>(c2.size());
  const std::size_t star = stars == 0 ? 0 : core::median_position(c2.data(), stars);
  // The check takes its position in degrees, while the coordinates are held in radians. Both
  // angles use the same star index as at_star, so that terms and position describe one star.
  const bool conventions_hold = pysupport::truthy(s.rigorous.attr("verify_conventions")(
      termset.attr("at_star")(star), e.terms, e.ctx.attr("mode"), e.ctx.attr("phi"),
      py::arg("c1_deg") = core::degrees(c1.data()[star]), py::arg("c2_deg") = core::degrees(c2.data()[star]),
      py::arg("verbose") = false));
  // Raised as a term error, which is_input_error accepts, so the user sees one message and exit
  // code 2 instead of a traceback.
  if (!conventions_hold)
    pysupport::term_error.raise("The rotation terms in tessary.py have been changed; restore that file.");

  const py::object compute = s.analysis.attr("compute_residuals");
  const py::tuple& c = e.coords;
  // Both calls get the same inputs and differ only in the rigorous flag, so the two columns of the
  // table can be compared directly.
  e.rigorous = residual_vector(compute(e.ctx, coef, e.terms, c[0], c[1], c[2], c[3], py::arg("rigorous") = true), e.n);
  e.first_order =
      residual_vector(compute(e.ctx, coef, e.terms, c[0], c[1], c[2], c[3], py::arg("rigorous") = false), e.n);
  return e;
}

// Prints the table through the console's say function. k is the number of degrees of freedom taken
// off the Population SD; the RMS rows do not depend on it.
void print_summary(const py::object& say, const Evaluation& e, const py::object& data_path,
                   const py::object& coefficients, double k, bool external) {
  const py::tuple labels(e.ctx.attr("labels"));
  const std::string l1 = pysupport::str_of(labels[0]), l2 = pysupport::str_of(labels[1]);
  const std::string mode = pysupport::str_of(e.ctx.attr("mode").attr("upper")());
  const auto line = [&say](const std::string& text) { say(py::str(text)); };

  line(core::format("{0} stars from {1}   mode {2}", e.n, pysupport::str_of(data_path), mode));
  line(core::format("Coefficients from {0}: {1}", pysupport::str_of(coefficients), pysupport::joined(e.terms)));
  line("");
  line("  arcsec                        rigorous   first order");
  const FormStatistics r = form_statistics(e.rigorous.data(), e.n, k);
  const FormStatistics f = form_statistics(e.first_order.data(), e.n, k);
  // Two spaces, a label padded to 24 and two fields of 14 put the column ends at 40 and 54, where
  // the heading's words end. A change to one width needs the same change in the heading.
  const auto row = [&](const std::string& label, double a, double b) {
    line(core::format("  {0:<24}", label) + core::format("{0:14.2f}", a) + core::format("{0:14.2f}", b));
  };
  row("RMS " + l1, r.rms_1, f.rms_1);
  row("RMS " + l2, r.rms_2, f.rms_2);
  row("Total RMS on the sky", r.total, f.total);
  row("Population SD", r.population_sd, f.population_sd);
  row("Largest residual", r.largest, f.largest);
  line("");
  // k is a whole number held as a double; the cast prints 6 and not 6.0.
  line(core::format("  Population SD with {0} degrees of freedom removed{1}.", static_cast<long long>(k),
                    external ? " (--external)" : ""));
}

// "{0}_evaluate_residuals.csv", {0} the data file's name without its folder
// ("/" and "\" both separate folders) and without its last extension, as
// os.path.splitext takes it off (leading dots do not begin one).
py::object residuals_csv_name(const py::object& data_path) {
  py::str path(data_path);
  // rfind gives -1 when there is no separator, so slash + 1 is then 0 and the whole text is the
  // name. For "C:\data\night.v2.dat" the last backslash wins, the name is "night.v2.dat" and the
  // stem "night.v2".
  const py::ssize_t slash =
      std::max(py::cast<py::ssize_t>(path.attr("rfind")("/")), py::cast<py::ssize_t>(path.attr("rfind")("\\")));
  py::object name = path.attr("__getitem__")(py::slice(slash + 1, py::len(path), 1));
  py::object stem = py::module_::import("os.path").attr("splitext")(name)[py::int_(0)];
  return stem.attr("__add__")("_evaluate_residuals.csv");
}

// Writes the CSV into the settings' output folder; returns its path.
py::object write_residuals(const Evaluation& e, const py::object& data_path) {
  py::module_ os = py::module_::import("os");
  py::object folder = e.ctx.attr("output");
  os.attr("makedirs")(folder, py::arg("exist_ok") = true);
  py::object path = os.attr("path").attr("join")(folder, residuals_csv_name(data_path));

  const py::tuple labels(e.ctx.attr("labels"));
  const std::string l1 = pysupport::str_of(labels[0]), l2 = pysupport::str_of(labels[1]);
  // c1 and c2 own or share the memory behind the raw pointers in the table, and l1 and l2 the text
  // behind its string views. They must stay alive until write_residuals_csv returns.
  const pysupport::DoubleArray c1 = pysupport::as_doubles(e.coords[0]);
  const pysupport::DoubleArray c2 = pysupport::as_doubles(e.coords[1]);
  write_residuals_csv(path, {l1, l2, e.n, c1.data(), c2.data(), e.rigorous.data(), e.first_order.data()});
  return path;
}

}  // namespace

int evaluate(py::object argv_obj, py::object app_dir, py::object default_settings) {
  // Done before anything is printed, so the help text and error messages are covered too.
  replace_unencodable("stdout");
  replace_unencodable("stderr");

  const py::list argv(argv_obj);
  const Arguments args = split_arguments(argv);
  const bool help = args.has_flag("--help") || args.has_path("-h");
  // Help wins over every other complaint: with "--help" and an unknown flag together the text is
  // printed and the code is 0. Without it, the same text comes with code 1.
  if (help || args.unknown_flag() || (args.paths.size() != 2 && args.paths.size() != 3)) {
    pysupport::print_line(kEvaluationHelp);
    return help ? 0 : 1;
  }

  // Loaded before the try block, because is_input_error may ask for the error classes only once
  // the package is in. Loading after the argument check lets the help appear without these
  // imports.
  const Services s = load_services();
  const py::object say = s.console.attr("say");
  const py::object& data_path = args.paths[0];
  const py::object& coefficients = args.paths[1];
  const py::object settings = args.paths.size() == 3 ? args.paths[2] : py::object(py::str(default_settings));
  const bool external = args.has_flag("--external");

  Evaluation e;
  try {
    e = guarded_steps(s, settings, coefficients, data_path, app_dir);
  } catch (py::error_already_set& err) {
    // ValueError includes Python's UnicodeDecodeError, so a coefficient file that is not UTF-8
    // also ends with code 2.
    if (!is_input_error(err)) throw;
    say(py::str("evaluate stopped: " + pysupport::str_of(err.value())), "red");
    return 2;
  }

  // Each fitted term uses up one degree of freedom. With 50 stars and 6 terms the divisor is 44;
  // with --external it stays 50.
  const double k = external ? 0.0 : static_cast<double>(e.terms.size());
  print_summary(say, e, data_path, coefficients, k, external);
  // Written after the summary, so the figures are already printed if the output folder cannot be
  // written.
  const py::object csv = write_residuals(e, data_path);
  say(py::str(core::format("  Residuals of every star (arcsec, predicted - observed): {0}", pysupport::str_of(csv))));
  return 0;
}

int evaluation_main(py::object argv, py::object app_dir, py::object default_settings) {
  return evaluate(std::move(argv), std::move(app_dir), std::move(default_settings));
}

}  // namespace worker
