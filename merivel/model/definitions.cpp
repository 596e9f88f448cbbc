/*
 * Runs the term functions of a library's standard and additional sources, checks what they return
 * and hands each accepted term to a sink given by the caller. evaluate() is the centre: it
 * prepares the auxiliary values, calls both sources, checks the standard entries, then the
 * additional ones, and last compares the rotation terms with the set fixed for the mode.
 * definitions() copies the entries into a dictionary, while names() collects names at one
 * reference position. Entries carry borrowed pointers, so the Held object filled by evaluate()
 * must outlive their use. A check can still throw after the sink has run, so its results count
 * once evaluate() returns.
 */
#include "merivel/model/definitions.hpp"

#include "core/pyformat.hpp"
#include "merivel/model/library.hpp"
#include "pysupport/errors.hpp"
#include "pysupport/lifetime.hpp"
#include "pysupport/numpy_internals.hpp"
#include "pysupport/pyclass.hpp"
#include "pysupport/pyruntime.hpp"
#include "pysupport/text.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace merivel::model {
namespace {

using pysupport::DoubleArray;
using Quiet = std::optional<pysupport::FloatErrorsIgnored>;

// Same order as state().kinds: kind_index returns a position in either of the two, and kRotation
// must mean the first entry in both.
const char* const kKindNames[] = {"rotation", "encoder", "flexure"};
constexpr int kRotation = 0;

// numpy.broadcast_to(numpy.asarray(obj, float), (n,)) without making an
// array where none is needed. False for a shape that does not broadcast;
// a failing conversion raises. `keep` holds a converted array alive. Term
// formulas written with numpy give arrays that are read in place.
bool read_correction(PyObject* obj, py::ssize_t n, Correction& out, py::object& keep, Quiet& quiet) {
  // A null data pointer in Correction means "the same value for all stars", so a plain number
  // costs no array. The exact check leaves bool, a subclass of int, to the conversion below.
  if (PyLong_CheckExact(obj)) {
    const double v = PyLong_AsDouble(obj);
    // -1.0 is also the error return of PyLong_AsDouble, so the pending error decides: the integer
    // -1 passes, one too large for a double raises.
    if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    out = {nullptr, v};
    return true;
  }
  PyObject* arr = obj;
  if (!pysupport::readable_in_place(obj)) {
    if (PyFloat_Check(obj)) {  // numpy's float64 scalars too
      out = {nullptr, PyFloat_AS_DOUBLE(obj)};
      return true;
    }
    // The caller owns the guard and it starts at the first conversion; later conversions with the
    // same `quiet` reuse it, and terms that need none never pay for it.
    if (!quiet) quiet.emplace();
    keep = DoubleArray(py::reinterpret_borrow<py::object>(obj));
    arr = keep.ptr();
  }
  const pysupport::ArrayParts a = pysupport::array_parts(arr);
  const auto* data = reinterpret_cast<const double*>(a.data);
  // Broadcasting stretches a single value to n, so with n = 5 an array of shape (1,) becomes a
  // constant. Shape (1, 1) has two dimensions, does not broadcast to (5,) and ends in the false
  // below.
  if (a.ndim == 0 || (a.ndim == 1 && a.dims[0] == 1)) {
    out = {nullptr, data[0]};
    return true;
  }
  if (a.ndim == 1 && a.dims[0] == n) {
    // No copy is made: the pointer stays good only while obj, or the array in `keep`, is alive.
    out = {data, 0.0};
    return true;
  }
  return false;
}

// An exact str equal to the ASCII text, without a call into the interpreter.
bool is_ascii_text(PyObject* s, std::string_view text_value) {
  // A compact ASCII string stores one byte per character, so its length compares directly with the
  // byte count of the text. Any string with a non-ASCII character is unequal without looking at
  // its data.
  if (!PyUnicode_IS_COMPACT_ASCII(s) || static_cast<std::size_t>(PyUnicode_GET_LENGTH(s)) != text_value.size()) {
    return false;
  }
  const auto* data = static_cast<const char*>(PyUnicode_DATA(s));
  for (std::size_t i = 0; i < text_value.size(); ++i) {
    if (data[i] != text_value[i]) return false;
  }
  return true;
}

// obj == "text", as the interpreter compares them.
bool equals(PyObject* obj, const char* text_value) {
  if (PyUnicode_CheckExact(obj)) return is_ascii_text(obj, text_value);
  // Subclasses of str and foreign objects may define their own ==, which can run Python code and
  // raise.
  const int r = PyObject_RichCompareBool(obj, py::str(text_value).ptr(), Py_EQ);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// The position of the kind in KINDS (`kind in KINDS`), or -1.
int kind_index(PyObject* kind) {
  if (PyUnicode_CheckExact(kind)) {
    for (int i = 0; i < 3; ++i) {
      if (is_ascii_text(kind, kKindNames[i])) return i;
    }
    return -1;
  }
  // Anything but an exact str goes through ==, with the tuple's element on the left as in a Python
  // membership test; an error raised by the comparison passes on.
  py::tuple kinds = state().kinds;
  for (int i = 0; i < 3; ++i) {
    const int r = PyObject_RichCompareBool(kinds[static_cast<std::size_t>(i)].ptr(), kind, Py_EQ);
    if (r < 0) throw py::error_already_set();
    if (r == 1) return i;
  }
  return -1;
}

// Text that is not empty once white space is trimmed at both ends.
bool is_term_name(PyObject* name) {
  if (!PyUnicode_Check(name)) return false;
  const Py_ssize_t len = PyUnicode_GET_LENGTH(name);
  const int kind = PyUnicode_KIND(name);
  const void* data = PyUnicode_DATA(name);
  // One character that is not white space settles it: " A" is accepted at its second character,
  // while "" and "   " run through the loop and are refused.
  for (Py_ssize_t i = 0; i < len; ++i) {
    if (!Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, i))) return true;
  }
  return false;
}

// mapping.get(key) for the library's maps.
py::object lookup(py::handle mapping, py::handle key) {
  if (PyDict_Check(mapping.ptr())) {
    // A missing key gives null without an exception, which becomes None as with get(). The
    // reference is borrowed from the dictionary, so the caller receives one of its own.
    PyObject* v = PyDict_GetItem(mapping.ptr(), key.ptr());  // borrowed
    return v ? py::reinterpret_borrow<py::object>(v) : py::none();
  }
  return mapping.attr("get")(key);
}

py::object lookup(py::handle mapping, const char* key) { return lookup(mapping, py::str(key)); }

// The names looked up on every evaluation, made once.
struct LookupNames {
  py::object modules, files;
  py::object source[2];    // kStandard, kAdditional
  py::object function[2];  // per Mode
};

const LookupNames& lookup_names() {
  using pysupport::interned;
  static const LookupNames& names =
      pysupport::kept(LookupNames{interned("modules"),
                                  interned("files"),
                                  {interned(kStandard), interned(kAdditional)},
                                  {interned(function_name(Mode::azel)), interned(function_name(Mode::hadec))}});
  return names;
}

// Calls one source's function for the mode and returns its dictionary with the entries still
// unchecked. A source without a module gives an empty dictionary. The guard belongs to the caller
// so that one guard can span several calls.
py::object call_source_quietly(py::handle library, const char* source, Mode mode, py::handle c1, py::handle c2,
                               py::handle phi, py::handle aux1, py::handle aux2, Quiet& quiet) {
  const LookupNames& key = lookup_names();
  const std::string_view which(source);
  // Any source other than the two known ones still works, with a key string made for this call.
  const py::object source_key = which == kStandard     ? key.source[0]
                                : which == kAdditional ? key.source[1]
                                                       : py::str(source);
  py::object module = lookup(library.attr(key.modules), source_key);
  if (module.is_none()) return py::dict();
  const char* fn_name = function_name(mode);
  py::object fn = pysupport::attribute_or_none(module, key.function[mode == Mode::azel ? 0 : 1]);
  py::object file = library.attr(key.files)[source_key];
  if (fn.is_none()) {
    // The additional source may define terms for one mode and leave out the other's function; for
    // any other source a missing function is an error.
    if (std::string(source) == kAdditional) return py::dict();
    pysupport::term_error.raise(
        core::format("{0} has no function {1}(). Reinstall Merivel.", base_name(file), fn_name));
  }
  // The azel function takes four arguments and the hadec function five, with phi in third place;
  // term files depend on this order.
  py::tuple args = mode == Mode::azel ? py::make_tuple(c1, c2, aux1, aux2) : py::make_tuple(c1, c2, phi, aux1, aux2);
  if (!quiet) quiet.emplace();
  PyObject* raw = PyObject_Call(fn.ptr(), args.ptr(), nullptr);
  if (!raw) {
    py::error_already_set e;
    // Exceptions that is_ordinary() does not accept travel on unchanged; the others are turned
    // into a term error naming the file, the line found in the traceback, the mode and the
    // original message.
    if (!pysupport::is_ordinary(e)) throw e;
    pysupport::term_error.raise(core::format("{0}{1}: error while computing the {2} terms: {3}: {4}", base_name(file),
                                             line_in_traceback(file, e.trace()), mode_name(mode),
                                             pysupport::type_name(e.value()), pysupport::capped_str(e.value())));
  }
  // Ownership is taken before the type check, so that the object is released when the check
  // throws.
  py::object result = py::reinterpret_steal<py::object>(raw);
  if (!PyDict_Check(raw)) {
    pysupport::term_error.raise(
        core::format("{0}: {1}() must return a dictionary of terms.", base_name(file), fn_name));
  }
  return result;
}

std::string message_file(py::handle library, const char* source) {
  py::object file = lookup(library.attr("files"), source);
  return file.is_none() ? std::string(kAdditionalFile) : base_name(file);
}

// Checks every entry of one source's term dictionary and hands it on.
void check_entries(py::handle library, int source_index, py::handle terms, py::handle standard_terms, py::ssize_t n,
                   std::vector<py::object>& rotation_found, const EntrySink& sink, std::vector<py::object>& converted) {
  const bool user = source_index == 1;
  const char* source = user ? kAdditional : kStandard;
  PyObject* source_text = (user ? state().additional_text : state().standard_text).ptr();
  // Built on demand, since the file name is needed by error messages alone and looking it up for
  // each term would be wasted work.
  auto fname = [&] { return message_file(library, source); };
  Quiet quiet;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(terms.ptr(), &pos, &key, &value)) {
    // Held: checks below may run code of the term file (repr, ==).
    auto name = py::reinterpret_borrow<py::object>(key);
    auto entry = py::reinterpret_borrow<py::object>(value);
    if (!is_term_name(key))
      pysupport::term_error.raise(
          core::format(R"({0}: every term needs a name in quotes, such as "MYTERM".)", fname()));
    const bool tuple = PyTuple_Check(value);
    // Py_SIZE reads the length of a tuple and of a list alike, and the exact length three is what
    // lets item() read without bounds checks.
    if (!(tuple || PyList_Check(value)) || Py_SIZE(value) != 3) {
      pysupport::term_error.raise(
          core::format("{0}: the term {1} must be written as (correction_1, correction_2, kind), with three parts.",
                       fname(), pysupport::capped_str(name)));
    }
    auto item = [&](Py_ssize_t i) {
      return py::reinterpret_borrow<py::object>(tuple ? PyTuple_GET_ITEM(value, i) : PyList_GET_ITEM(value, i));
    };
    // All three parts are held before the kind is compared, because a comparison may run foreign
    // code that changes a list entry.
    py::object d1 = item(0), d2 = item(1), kind = item(2);
    const int k = kind_index(kind.ptr());
    if (k < 0) {
      pysupport::term_error.raise(core::format("{0}: the term {1} has kind {2}; it must be {3}.", fname(),
                                               pysupport::capped_str(name), pysupport::capped_repr(kind),
                                               user ? R"("encoder" or "flexure")" : "rotation, encoder, flexure"));
    }
    if (user) {
      // Names must be unique across both sources: definitions() stores terms by name, and a user
      // term of the same name would replace the standard one.
      const int clash = PyDict_Contains(standard_terms.ptr(), key);
      if (clash < 0) throw py::error_already_set();
      if (clash) {
        pysupport::term_error.raise(
            core::format("{0}: the term {1} already exists in {2}. Give your term a different name.", fname(),
                         pysupport::capped_str(name), kStandardFile));
      }
      if (k == kRotation || equals(kind.ptr(), "rotation")) {
        pysupport::term_error.raise(core::format(
            R"({0}: the term {1} has kind "rotation", which is reserved for the built-in terms. Use "encoder" or "flexure".)",
            fname(), pysupport::capped_str(name)));
      }
    }
    // The name, kind and source pointers are borrowed and are good for the length of the sink
    // call; a sink that keeps them must take references.
    Entry out{key, kind.ptr(), source_text, {}};
    py::object keep1, keep2;
    bool ok = false;
    try {
      ok = read_correction(d1.ptr(), n, out.correction[0], keep1, quiet) &&
           read_correction(d2.ptr(), n, out.correction[1], keep2, quiet);
    } catch (py::error_already_set& e) {
      // An ordinary conversion failure, such as text in place of a number, leaves ok false and
      // gets the same message as a wrong shape. Other exceptions pass through.
      if (!pysupport::is_ordinary(e)) throw;
    }
    if (!ok) {
      pysupport::term_error.raise(
          core::format("{0}: the corrections of the term {1} must be numbers or formulas of the coordinates.", fname(),
                       pysupport::capped_str(name)));
    }
    if (!user && (k == kRotation || equals(kind.ptr(), "rotation"))) rotation_found.push_back(name);
    // Converted arrays move to the caller's list before the sink runs. Moving the handle leaves
    // the array where it is, so the data pointers in `out` remain good as long as that list does.
    for (py::object* keep : {&keep1, &keep2}) {
      if (*keep) converted.push_back(std::move(*keep));
    }
    sink(out);
  }
}

// The rotation-term names of each mode in sorted order, made once: the
// names are fixed when the module loads.
const std::vector<std::string>& sorted_rotation_names(Mode mode) {
  using Names = std::vector<std::string>;
  static const std::array<Names, 2>& sorted = pysupport::kept([] {
    std::array<Names, 2> both{state().rotation_names[0], state().rotation_names[1]};
    for (Names& names : both) std::sort(names.begin(), names.end());
    return both;
  }());
  return sorted[mode == Mode::azel ? 0 : 1];
}

// The names are the mode's rotation terms, each once (as sorted lists they
// are equal): compared without making texts when all are plain ASCII str.
bool same_rotation_names(const std::vector<py::object>& found, const std::vector<std::string>& wanted) {
  // Equal sizes plus one match for each wanted name prove that the lists agree in any order: for
  // wanted A, B and found A, A the count for A is 2, so the answer is false. False can also mean
  // that a name is no plain ASCII str, and the caller then compares sorted texts.
  if (found.size() != wanted.size()) return false;
  for (const std::string& name : wanted) {
    std::size_t count = 0;
    for (const py::object& f : found) {
      if (!PyUnicode_CheckExact(f.ptr()) || !PyUnicode_IS_COMPACT_ASCII(f.ptr())) return false;
      count += is_ascii_text(f.ptr(), name) ? 1 : 0;
    }
    if (count != 1) return false;
  }
  return true;
}

// Order does not matter, but a missing, extra or repeated name fails. The message lists the wanted
// names in their declared order, not sorted.
void check_rotation_terms(Mode mode, const std::vector<py::object>& found_names) {
  const std::vector<std::string>& wanted = state().rotation_names[mode == Mode::azel ? 0 : 1];
  if (same_rotation_names(found_names, wanted)) return;
  std::vector<std::string> found;
  for (const py::object& name : found_names) found.push_back(pysupport::str_of(name));
  std::sort(found.begin(), found.end());  // UTF-8 order is code-point order
  if (found == sorted_rotation_names(mode)) return;
  std::string joined;
  for (const std::string& name : wanted) joined += (joined.empty() ? "" : ", ") + name;
  pysupport::term_error.raise(core::format(
      "{0}: the rotation terms of the {1} mode must be exactly {2}. Restore the file from the Merivel package.",
      kStandardFile, mode_name(mode), joined));
}

}  // namespace

// Reads one correction from a ready-made map. A shape that does not broadcast to n values is a
// ValueError here, not a term error, and conversion errors pass unchanged. The result may point
// into `keep`, which the caller must hold as long as it uses the values.
Correction map_values(py::handle obj, py::ssize_t n, py::object& keep) {
  Correction out;
  Quiet quiet;
  if (!read_correction(obj.ptr(), n, out, keep, quiet)) {
    throw py::value_error(
        core::format("a term-definition map gave corrections that do not have {0} values", static_cast<long long>(n)));
  }
  // Values read in place belong to obj, which a map that makes its entries
  // on request may be the only one to hold.
  if (!keep) keep = py::reinterpret_borrow<py::object>(obj);
  return out;
}

namespace {

DoubleArray one_value(double v) {
  DoubleArray a = pysupport::new_vector(1);
  a.mutable_data()[0] = v;
  return a;
}

}  // namespace

DoubleArray coordinates(py::handle c) { return pysupport::as_doubles_1d(c); }

// Gives the raw dictionary of one source: neither the entries nor the set of rotation terms is
// checked, and the coordinates are passed on as they came.
py::object library_call(py::object library, const std::string& source, py::object mode, py::object c1, py::object c2,
                        py::object phi, py::object aux1, py::object aux2) {
  // A source without a module has no terms, whatever the mode.
  py::object module = py::object(library.attr("modules")).attr("get")(source);
  if (module.is_none()) return py::dict();
  const Mode m = parse_mode(mode);
  Quiet quiet;
  return call_source_quietly(library, source.c_str(), m, c1, c2, phi, aux1, aux2, quiet);
}

// None becomes n zeros and a single number is repeated, so with n = 3 the value 5.0 gives 5, 5, 5.
// A one-element list is not stretched: [5.0] raises, reporting 1 value for 3 stars.
py::object as_array(py::object value, py::ssize_t n, const std::string& label) {
  if (value.is_none()) {
    DoubleArray zeros = pysupport::new_vector(static_cast<std::size_t>(n));
    std::fill_n(zeros.mutable_data(), n, 0.0);
    return std::move(zeros);
  }
  DoubleArray a = pysupport::as_doubles(value);
  if (a.ndim() == 0) {
    DoubleArray same = pysupport::new_vector(static_cast<std::size_t>(n));
    std::fill_n(same.mutable_data(), n, *a.data());
    return std::move(same);
  }
  if (a.size() != n) {
    pysupport::term_error.raise(core::format("{0} has {1} values but there are {2} stars.", label,
                                             static_cast<long long>(a.size()), static_cast<long long>(n)));
  }
  return std::move(a);
}

void evaluate(py::handle library, py::handle mode_obj, const DoubleArray& c1, const DoubleArray& c2, py::handle phi,
              py::handle aux1, py::handle aux2, const EntrySink& sink, Held& held) {
  const py::ssize_t n = c1.size();
  pysupport::check_same_length(c1, c2);
  py::object a1 = as_array(py::reinterpret_borrow<py::object>(aux1), n, "aux1");
  py::object a2 = as_array(py::reinterpret_borrow<py::object>(aux2), n, "aux2");
  const Mode mode = parse_mode(mode_obj);
  // The dictionaries are stored in the caller's Held because corrections read in place point into
  // arrays that these dictionaries own.
  py::object(&terms)[2] = held.terms;
  {
    // Both term functions run under one guard: nothing else runs between them.
    Quiet quiet;
    terms[0] = call_source_quietly(library, kStandard, mode, c1, c2, phi, a1, a2, quiet);
    terms[1] = call_source_quietly(library, kAdditional, mode, c1, c2, phi, a1, a2, quiet);
  }
  std::vector<py::object> rotation_found;
  // Standard entries reach the sink first, which fixes the order of the results of definitions()
  // and names(). The second pass needs terms[0] to detect name clashes.
  check_entries(library, 0, terms[0], terms[0], n, rotation_found, sink, held.converted);
  check_entries(library, 1, terms[1], terms[0], n, rotation_found, sink, held.converted);
  // Only possible after the entries have been read. A library without a standard module has no
  // rotation names to show and fails here if the mode requires any.
  check_rotation_terms(mode, rotation_found);
}

// Each value of the map is a tuple of two arrays of n values, the kind and the source. Constants
// are written out in full and arrays are copied, so the map does not depend on `held`, which ends
// with this call.
py::dict definitions(py::object library, py::object mode, py::object c1, py::object c2, py::object phi, py::object aux1,
                     py::object aux2) {
  DoubleArray a1 = coordinates(c1), a2 = coordinates(c2);
  const py::ssize_t n = a1.size();
  py::dict map;
  Held held;
  evaluate(
      library, mode, a1, a2, phi, aux1, aux2,
      [&](const Entry& e) {
        py::object values[2];
        for (int c = 0; c < 2; ++c) {
          DoubleArray v = pysupport::new_vector(static_cast<std::size_t>(n));
          core::copy_values(e.correction[c], static_cast<std::size_t>(n), v.mutable_data());
          values[c] = std::move(v);
        }
        PyObject* item = PyTuple_Pack(4, values[0].ptr(), values[1].ptr(), e.kind, e.source);
        if (!item) throw py::error_already_set();
        const int r = PyDict_SetItem(map.ptr(), e.name, item);
        // The tuple and the dictionary took references of their own, so this one is dropped
        // whether or not the insertion succeeded, before the result is tested.
        Py_DECREF(item);
        if (r < 0) throw py::error_already_set();
      },
      held);
  return map;
}

// Evaluates for a single star with both auxiliary values zero. Held is local, so the sink must
// copy or reference what it needs before it returns.
void evaluate_at_reference(py::handle library, py::handle mode, py::handle phi, const EntrySink& sink) {
  py::float_ zero(0.0);
  Held held;
  evaluate(library, mode, one_value(kReference[0]), one_value(kReference[1]), phi, zero, zero, sink, held);
}

std::pair<py::list, py::list> reference_lists() {
  py::list c1, c2;
  c1.append(kReference[0]);
  c2.append(kReference[1]);
  return {c1, c2};
}

// The term functions really run, since the names exist only in the dictionaries they return; a
// broken term file therefore raises here as it does in definitions().
py::list names(py::object library, py::object mode, py::object phi) {
  if (!is_own_method(library, "definitions", state().definitions_fn)) {
    // A library that gives its own definitions names what they hold.
    const auto [c1, c2] = reference_lists();
    // Iterating over a dictionary yields its keys, so the list holds the term names in the order
    // of the map.
    return py::list(library.attr("definitions")(mode, c1, c2, phi));
  }
  py::list out;
  evaluate_at_reference(library, mode, phi, [&](const Entry& e) { out.append(py::handle(e.name)); });
  return out;
}

}  // namespace merivel::model
