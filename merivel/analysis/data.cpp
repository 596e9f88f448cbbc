// The pointing data file: DataError, load_data and coordinates.
//
// The file is read twice: a counting pass through the interpreter's own
// text I/O (platform encoding, strict, universal line ends), which checks
// the shape of every line and records the data lines; then the table reader
// (pandas, UTF-8) with numeric conversion. The reader is handed the file's
// bytes with every line that the counting pass skipped emptied: pandas
// otherwise reads a comment line indented by blanks as a row of missing
// values, and a valid file would fail the cross-check. Emptied lines keep
// their place, so the reader's own messages still name file lines.
//
// pandas ends a text at a NUL character, silently: its reader would take
// "8<NUL>5.85" as the value 8, and its numeric conversion "8.1<NUL>5" as
// 8.1. The reader is handed every NUL written out as the four characters
// \x00 instead, so that a value holding one fails the conversion, with the
// conversion's own message, like any other text that is no number (and the
// NUL shows in it, which written raw it would not).

#include "merivel/analysis/data.hpp"

#include "core/geometry.hpp"
#include "core/pyformat.hpp"
#include "core/textlines.hpp"
#include "pysupport/arrays.hpp"
#include "pysupport/errors.hpp"
#include "pysupport/text.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace merivel {
namespace {

using pysupport::DoubleArray;

const char* const kCoordinateNames[4] = {"coord1_real", "coord2_real", "coord1_actual", "coord2_actual"};

[[noreturn]] void fail(const std::string& message) { pysupport::data_error.raise(message); }

// Closes a Python file object on every exit; a failure to close while an
// error propagates must not replace that error.
class ClosingFile {
 public:
  explicit ClosingFile(py::object f) : f_(std::move(f)) {}
  ~ClosingFile() {
    if (!f_) return;
    try {
      f_.attr("close")();
    } catch (py::error_already_set& e) {
      e.discard_as_unraisable(__func__);
    }
  }
  ClosingFile(const ClosingFile&) = delete;
  ClosingFile& operator=(const ClosingFile&) = delete;
  const py::object& get() const { return f_; }
  void close() {
    py::object f = std::move(f_);
    f_ = py::object();
    f.attr("close")();
  }

 private:
  py::object f_;
};

struct LineCount {
  std::vector<std::size_t> data_lines;
  std::size_t columns = 0;
};

// The counting pass. Opening and decoding failures pass unchanged.
LineCount count_lines(const py::object& file_path, const std::string& base) {
  LineCount count;
  ClosingFile f(py::module_::import("builtins").attr("open")(file_path));
  const py::str hash("#");
  std::size_t number = 0;
  for (py::handle line : f.get()) {
    ++number;
    py::list values = line.attr("partition")(hash)[py::int_(0)].attr("split")();
    const std::size_t n = values.size();
    if (n == 0) continue;
    count.data_lines.push_back(number);
    if (n < 4) fail(core::format("{0}, line {1}: {2} values, but at least 4 are needed.", base, number, n));
    if (count.columns == 0) {
      count.columns = n;
    } else if (n != count.columns) {
      fail(core::format(
          "{0}, line {1}: {2} values, but earlier lines have {3}. Every line needs the same number of columns.", base,
          number, n, count.columns));
    }
  }
  f.close();
  return count;
}

// The text with every NUL byte written out as \x00.
std::string nul_written_out(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    if (c == '\0') {
      out += "\\x00";
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::string> column_names(std::size_t columns) {
  std::vector<std::string> names(kCoordinateNames, kCoordinateNames + 4);
  for (std::size_t c = 5; c <= columns; ++c) names.push_back(core::format("col{0}", c));
  return names;
}

// What the table reader read: every column converted to numbers, in file
// order with their names, and the table's row labels.
struct Table {
  std::vector<std::string> names;
  std::vector<py::object> columns;
  py::object index;
  std::size_t rows = 0;
};

// The table reader and the numeric conversion; every failure of theirs that
// is an Exception becomes a DataError naming the file. The converted
// columns are kept as they come: assigning each back into the table would
// cost time quadratic in the number of columns.
Table read_table(const py::object& file_path, const std::string& base, const LineCount& count,
                 const std::vector<std::string>& names) {
  try {
    py::module_ pd = py::module_::import("pandas");
    py::bytes raw;
    {
      ClosingFile f(py::module_::import("builtins").attr("open")(file_path, "rb"));
      raw = f.get().attr("read")();
      f.close();
    }
    std::string kept = core::keep_lines(std::string_view(raw), count.data_lines);
    if (kept.find('\0') != std::string::npos) kept = nul_written_out(kept);
    py::object buffer = py::module_::import("io").attr("BytesIO")(py::bytes(kept));
    py::list name_list;
    for (const std::string& n : names) name_list.append(n);
    py::object table = pd.attr("read_csv")(buffer, py::arg("sep") = "\\s+", py::arg("header") = py::none(),
                                           py::arg("names") = name_list, py::arg("comment") = "#");
    py::object to_numeric = pd.attr("to_numeric");
    Table out{names, {}, table.attr("index"), py::len(table)};
    out.columns.reserve(names.size());
    for (const std::string& n : names) {
      out.columns.push_back(to_numeric(table[py::str(n)], py::arg("errors") = "raise"));
    }
    return out;
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
    pysupport::data_error.raise_from(e, core::format("{0}: {1}", base, pysupport::capped_str(e.value())));
  }
}

// A fresh float64 copy of a column (or anything numpy.asarray takes).
DoubleArray float_copy(py::handle column) {
  const DoubleArray src = pysupport::as_doubles_1d(column);
  return pysupport::copy_to_vector(src.data(), static_cast<std::size_t>(src.size()));
}

void store_aux_columns(py::handle ctx, const Table& table, std::size_t columns) {
  const char* const labels[2] = {"aux1", "aux2"};
  for (const char* label : labels) {
    py::object spec = ctx.attr((std::string(label) + "_spec").c_str());
    if (!py::str("column").equal(spec[py::int_(0)])) continue;
    py::object n = spec[py::int_(1)];
    if (n > py::int_(columns)) {
      fail(core::format("{0} = column {1}, but the data file has only {2} columns.", label, pysupport::str_of(n),
                        columns));
    }
    const std::string name = core::format("col{0}", pysupport::str_of(n));
    const auto at = std::find(table.names.begin(), table.names.end(), name);
    if (at == table.names.end()) {
      PyErr_SetObject(PyExc_KeyError, py::str(name).ptr());  // the table's own lookup failure
      throw py::error_already_set();
    }
    py::setattr(ctx, label, float_copy(table.columns[static_cast<std::size_t>(at - table.names.begin())]));
  }
}

// Range checks and the reduction modulo 360, column by column in the order
// the checks are made; then the test for missing and infinite values.
void check_coordinates(const std::string& mode, std::vector<std::vector<double>>& cols) {
  const bool azel = mode == "azel";
  const char* first = azel ? "Azimuth values must be between -360 and 360 degrees ({0})."
                           : "Hour angle values must be between -360 and 360 degrees ({0}).";
  const char* second = azel ? "Elevation values must be between 0 and 90 degrees ({0})."
                            : "Declination values must be between -90 and 90 degrees ({0}).";
  const double low2 = azel ? 0.0 : -90.0;
  for (int c : {0, 2}) {
    for (double v : cols[c]) {
      if (v < -360.0 || v > 360.0) fail(core::format(first, kCoordinateNames[c]));
    }
    for (double& v : cols[c]) v = core::floored_mod(v, 360.0);
  }
  for (int c : {1, 3}) {
    for (double v : cols[c]) {
      if (v < low2 || v > 90.0) fail(core::format(second, kCoordinateNames[c]));
    }
  }
  for (int c = 0; c < 4; ++c) {
    for (double v : cols[c]) {
      if (!std::isfinite(v)) fail(core::format("Column {0} contains missing or infinite values.", kCoordinateNames[c]));
    }
  }
}

}  // namespace

py::object load_data(py::object ctx, py::object file_path) {
  py::module_ os_path = py::module_::import("os.path");
  if (!os_path.attr("isfile")(file_path).cast<bool>()) {
    fail(core::format(
        "Data file not found: {0}\nSet \"file\" in [data] of the settings file. Relative paths are taken from the "
        "folder of the settings file.",
        pysupport::str_of(file_path)));
  }
  const std::string base = pysupport::str_of(os_path.attr("basename")(file_path));

  const LineCount count = count_lines(file_path, base);
  if (count.columns == 0) fail(core::format("{0} contains no data.", base));

  const std::vector<std::string> names = column_names(count.columns);
  const Table table = read_table(file_path, base, count, names);

  store_aux_columns(ctx, table, count.columns);

  const std::size_t n = table.rows;
  if (count.data_lines.size() != n) {
    fail(core::format("{0}: could not match every data line; check for unusual characters.", base));
  }

  py::list lines;
  for (std::size_t line : count.data_lines) lines.append(py::int_(line));
  py::setattr(ctx, "data_lines", lines);

  std::vector<std::vector<double>> cols(4);
  for (int c = 0; c < 4; ++c) {
    DoubleArray values = pysupport::as_doubles_1d(table.columns[static_cast<std::size_t>(c)]);
    cols[c].assign(values.data(), values.data() + values.size());
  }
  check_coordinates(pysupport::str_of(ctx.attr("mode")), cols);

  // One float64 block, one contiguous row per column, in radians.
  DoubleArray block = pysupport::new_matrix(4, n);
  double* out = block.mutable_data();
  const double per_degree = core::kPi / 180.0;
  for (std::size_t c = 0; c < 4; ++c) {
    for (std::size_t i = 0; i < n; ++i) out[c * n + i] = cols[c][i] * per_degree;
  }
  py::list header;
  for (const char* name : kCoordinateNames) header.append(name);
  return py::module_::import("pandas").attr("DataFrame")(block.attr("T"), py::arg("columns") = header,
                                                         py::arg("index") = table.index);
}

py::tuple coordinates(py::object data) {
  py::object iloc = data.attr("iloc");
  py::tuple out(4);
  for (int c = 0; c < 4; ++c)
    out[c] = float_copy(iloc[py::make_tuple(py::slice(py::none(), py::none(), py::none()), c)]);
  return out;
}

}  // namespace merivel
