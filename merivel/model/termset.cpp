/*
 * Checks a selection of term names against a library and evaluates it as two matrices with one
 * column per selected term. Construction stores its settings and results in the instance
 * dictionary, and evaluation reads the settings from there again at each call. termset_values
 * collects the corrections of the selected terms, design turns them into matrices, and both the
 * call operator and the finiteness check build on design. Where the library has the registered
 * methods, values are borrowed directly from the term functions' arrays; otherwise the library is
 * called through Python. Borrowed values stay usable only while the TermValues that holds their
 * owners exists.
 */
#include "merivel/model/termset.hpp"

#include "core/pyformat.hpp"
#include "core/quote.hpp"
#include "merivel/model/common.hpp"
#include "merivel/model/cosines.hpp"
#include "merivel/model/definitions.hpp"
#include "pysupport/arrays.hpp"
#include "pysupport/errors.hpp"
#include "pysupport/lifetime.hpp"
#include "pysupport/numpy_internals.hpp"
#include "pysupport/pyclass.hpp"
#include "pysupport/pyruntime.hpp"
#include "pysupport/text.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace merivel::model {
namespace {

using pysupport::DoubleArray;

// The names of the fields, made once: looked up on every call.
struct FieldNames {
  py::object library, mode, phi, selected, aux1, aux2, star;
};

const FieldNames& field_names() {
  using pysupport::interned;
  // Interned keys usually match the instance dictionary's keys by pointer, as setting an attribute
  // interns its name too.
  static const FieldNames& names =
      pysupport::kept(FieldNames{interned("library"), interned("mode"), interned("phi"), interned("selected"),
                                 interned("aux1"), interned("aux2"), interned("_star")});
  return names;
}

py::object field(py::handle fields, const py::object& name) {
  PyObject* v = PyDict_GetItemWithError(fields.ptr(), name.ptr());  // borrowed
  if (!v) {
    // A missing key returns null without setting an error, so the AttributeError is made here; an
    // error raised by the lookup itself is passed on unchanged.
    if (!PyErr_Occurred()) PyErr_SetObject(PyExc_AttributeError, name.ptr());
    throw py::error_already_set();
  }
  // Takes a reference of its own, so the value survives if library code replaces the field during
  // an evaluation.
  return py::reinterpret_borrow<py::object>(v);
}

// Reads the instance dictionary itself, so a class attribute or property with a field's name is
// not seen by the callers.
py::dict fields_of(py::handle self) { return py::reinterpret_borrow<py::dict>(self.attr("__dict__")); }

py::list library_names(const py::object& library, const py::object& mode, const py::object& phi) {
  // The direct call skips Python's argument handling; a library with its own `names` method still
  // has that method called.
  if (is_own_method(library, "names", state().names_fn)) return names(library, mode, phi);
  return py::list(library.attr("names")(mode, phi));
}

// name -> kind for every term of the mode, read at one position.
py::dict library_kinds(py::handle library, py::handle mode, py::handle phi) {
  py::dict kinds;
  if (is_own_method(library, "definitions", state().definitions_fn)) {
    evaluate_at_reference(library, mode, phi, [&](const Entry& e) {
      // The entry's objects are borrowed for the evaluation only; the dictionary takes its own
      // references, so the kinds outlive it.
      if (PyDict_SetItem(kinds.ptr(), e.name, e.kind) < 0) throw py::error_already_set();
    });
    return kinds;
  }
  const auto [c1, c2] = reference_lists();
  py::object defs = library.attr("definitions")(mode, c1, c2, phi, 0.0, 0.0);
  // A definition is the tuple (correction_1, correction_2, kind, source), so index 2 is the kind.
  for (py::handle name : defs) kinds[name] = defs[name][py::int_(2)];
  return kinds;
}

// `item in names`: through a set where the names allow it.
class NameLookup {
 public:
  explicit NameLookup(py::list names) : names_(std::move(names)) {
    PyObject* s = PySet_New(names_.ptr());
    if (s) {
      set_ = py::reinterpret_steal<py::object>(s);
    } else {
      PyErr_Clear();  // unhashable names: compare one by one
    }
  }
  bool contains(py::handle item) const {
    // Only text goes to the set. Another item, such as a list, could be unhashable and raise
    // TypeError there, while the scan with == simply finds no match.
    const int r = set_ && PyUnicode_Check(item.ptr()) ? PySet_Contains(set_.ptr(), item.ptr())
                                                      : PySequence_Contains(names_.ptr(), item.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
  }

 private:
  py::list names_;
  py::object set_;
};

// The names joined by ", ", as a message quotes them (the list as a whole).
std::string join(const std::vector<py::object>& items) {
  std::string out;
  for (const py::object& item : items) out += (out.empty() ? "" : ", ") + pysupport::str_of(item);
  // The cap applies to the joined text, so a long selection cannot make the message grow without
  // limit.
  return core::capped(out);
}

[[noreturn]] void raise_unknown(const py::object& library, Mode mode, const py::object& p,
                                const std::vector<py::object>& unknown) {
  const Mode other = other_mode(mode);
  std::vector<py::object> wrong_mode;
  try {
    // Asks for the other mode's names to add a hint: if A and B are unknown here and B exists
    // there, the message lists A, B and then says that B belongs to the other mode.
    NameLookup other_names(library_names(library, py::str(mode_key(other)), p));
    for (const py::object& name : unknown) {
      if (other_names.contains(name)) wrong_mode.push_back(name);
    }
  } catch (py::error_already_set& e) {
    // A TermError while gathering the hint must not hide the unknown names, so the hint is
    // dropped. Other exceptions are passed on.
    if (!pysupport::term_error.matches(e)) throw;
    wrong_mode.clear();
  }
  std::string message = core::format("Unknown term(s) for the {0} mode: {1}.", mode_name(mode), join(unknown));
  if (!wrong_mode.empty()) {
    message += core::format(" {0} belong(s) to the {1} mode.", join(wrong_mode), mode_name(other));
  }
  message += R"( Check "terms" in the settings file, or the spelling in the term files.)";
  pysupport::term_error.raise(message);
}

void check_repeats(const py::list& selected) {
  py::dict counts;
  py::list repeated;
  for (py::handle name : selected) {
    PyObject* seen = PyDict_GetItemWithError(counts.ptr(), name.ptr());
    if (!seen && PyErr_Occurred()) throw py::error_already_set();
    if (!seen) {
      // The count stops at 2, so a name is reported once however often it recurs: for a, b, a, a
      // the third item puts a in `repeated` and the fourth changes nothing.
      counts[name] = py::int_(1);
    } else if (PyLong_AsLong(seen) == 1) {
      counts[name] = py::int_(2);
      repeated.append(name);
    }
  }
  if (repeated.empty()) return;
  // Sorted, so the message does not depend on the order of the selection.
  repeated.attr("sort")();
  std::vector<py::object> items;
  for (py::handle name : repeated) items.push_back(py::reinterpret_borrow<py::object>(name));
  pysupport::term_error.raise(core::format("Term(s) selected more than once: {0}.", join(items)));
}

// numpy.ndim(value) == 0: None, a number, a 0-d array.
bool without_dimensions(py::handle value) {
  // The common cases are settled without calling numpy; a NumPy float64 also passes here, since it
  // is a subclass of Python's float.
  if (value.is_none() || PyFloat_Check(value.ptr()) || PyLong_Check(value.ptr())) return true;
  if (pysupport::is_ndarray(value.ptr())) return pysupport::array_parts(value.ptr()).ndim == 0;
  static const py::object& ndim = pysupport::kept(py::module_::import("numpy").attr("ndim"));
  return py::cast<long>(ndim(value)) == 0;
}

py::object aux_value(py::handle star, py::handle value, py::ssize_t n) {
  if (without_dimensions(value)) return py::reinterpret_borrow<py::object>(value);
  DoubleArray values = pysupport::as_doubles(value);
  const py::ssize_t count = values.size();
  // A matching length is tested before the star index, so such values are used one per position
  // even when a star is set.
  if (count == n) return std::move(values);
  if (!star.is_none()) {
    // Accepts Python and NumPy integers but raises TypeError for a float, instead of rounding it
    // to some star.
    PyObject* whole = PyNumber_Index(star.ptr());
    if (!whole) throw py::error_already_set();
    const py::ssize_t index = py::cast<py::ssize_t>(py::reinterpret_steal<py::object>(whole));
    // Negative indices are refused and do not count from the end. With 40 values, star 3 and 200
    // positions, the fourth value is used for all 200.
    if (index < 0 || index >= count) {
      throw py::index_error(core::format("star index {0} is outside the {1} per-star auxiliary values",
                                         static_cast<long long>(index), static_cast<long long>(count)));
    }
    return py::float_(values.data()[index]);
  }
  pysupport::term_error.raise(core::format("auxiliary values have {0} entries but {1} positions were given.",
                                           static_cast<long long>(count), static_cast<long long>(n)));
}

// The column of each selected name: a small open-addressing table on the
// names' hashes (which str objects keep), an equal hash confirmed by ==.
class ColumnIndex {
 public:
  explicit ColumnIndex(py::list names) : names_(std::move(names)) {
    // The size is a power of two, so a mask can replace the remainder, and at least twice the
    // number of names, so empty slots remain and a probe always ends. For 20 names it grows 16,
    // 32, 64.
    std::size_t size = 16;
    while (size < 2 * names_.size()) size *= 2;
    slots_.assign(size, Slot{});
    mask_ = size - 1;
    for (std::size_t j = 0; j < names_.size(); ++j) {
      PyObject* name = PyList_GET_ITEM(names_.ptr(), static_cast<Py_ssize_t>(j));
      Slot& slot = probe(name, hash(name));
      // A repeated name would overwrite its slot with the later column and leave the earlier one
      // never found, so the selection must hold distinct names, as check_repeats ensures at
      // construction.
      slot = {hash(name), name, static_cast<py::ssize_t>(j)};
    }
  }

  // The column of the name, or -1.
  py::ssize_t find(PyObject* name) const { return probe(name, hash(name)).column; }

 private:
  struct Slot {
    Py_hash_t hash = 0;
    PyObject* name = nullptr;  // borrowed from names_
    py::ssize_t column = -1;
  };

  static Py_hash_t hash(PyObject* name) {
    const Py_hash_t h = PyObject_Hash(name);
    // Python never gives -1 as a valid hash; it marks a raised error.
    if (h == -1) throw py::error_already_set();
    return h;
  }

  // The slot holding the name, or the empty slot where it would go.
  Slot& probe(PyObject* name, Py_hash_t h) const {
    // Linear probing that wraps at the end: with 16 slots, hash 77 starts at slot 13 and goes on
    // to 14, 15 and 0.
    for (std::size_t i = static_cast<std::size_t>(h) & mask_;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      // Nothing is ever removed from the table, so reaching an empty slot proves that the name is
      // absent.
      if (slot.column < 0) return slot;
      if (slot.hash != h) continue;
      if (slot.name == name) return slot;
      const int same = PyObject_RichCompareBool(slot.name, name, Py_EQ);
      if (same < 0) throw py::error_already_set();
      if (same) return slot;
    }
  }

  py::list names_;
  mutable std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

// The interpreter's interned text equal to a name, where there is one to
// be had: the keys of the built-in term dictionaries are interned, so
// looking them up then ends at the first comparison.
py::object interned_name(py::handle name) {
  PyObject* s = name.ptr();
  if (!PyUnicode_CheckExact(s) || PyUnicode_CHECK_INTERNED(s)) return py::reinterpret_borrow<py::object>(name);
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(s, &size);
  // interned() takes a C string, which would cut a name at an embedded null character. Such names,
  // and those with no UTF-8 form, keep their own object.
  if (!utf8 || std::strlen(utf8) != static_cast<std::size_t>(size)) {
    PyErr_Clear();
    return py::reinterpret_borrow<py::object>(name);
  }
  return pysupport::interned(utf8);
}

// The index of a selection, made again only when the selection changes: a
// term set's `selected` holds the same names at every call. Shared, so
// that a term function that evaluates another selection meanwhile cannot
// take it from a caller still using it.
std::shared_ptr<const ColumnIndex> column_index(const py::list& selected) {
  struct Latest {
    std::vector<py::object> names;  // as the selection held them
    std::shared_ptr<const ColumnIndex> index;
  };
  static Latest& latest = pysupport::kept(Latest{});
  const std::size_t k = selected.size();
  bool same = latest.index && latest.names.size() == k;
  for (std::size_t j = 0; same && j < k; ++j) {
    // Compares objects, not text. This is sound because `latest.names` keeps the old objects
    // alive, so their addresses cannot be reused; equal names in new objects merely cause a
    // rebuild.
    same = PyList_GET_ITEM(selected.ptr(), static_cast<Py_ssize_t>(j)) == latest.names[j].ptr();
  }
  if (same) return latest.index;
  std::vector<py::object> names;
  py::list lookup(k);
  for (std::size_t j = 0; j < k; ++j) {
    names.push_back(selected[j]);
    // PyList_SET_ITEM takes over the released reference and suits only a fresh list whose slots
    // are still empty.
    PyList_SET_ITEM(lookup.ptr(), static_cast<Py_ssize_t>(j), interned_name(names.back()).release().ptr());
  }
  auto index = std::make_shared<const ColumnIndex>(std::move(lookup));
  // Replaced only after the new index is complete, so a failure while building leaves the previous
  // pair intact.
  latest = Latest{std::move(names), index};
  return index;
}

struct Design {
  pysupport::ColumnMajorArray x1, x2;
  py::list names;
};

Design design(py::object self, py::object c1_in, py::object c2_in);

}  // namespace

void termset_init(py::object self, py::object library, py::object mode, py::object phi, py::object selected,
                  py::object aux1, py::object aux2) {
  // A new list even when a list is given (py::list would share it).
  py::list chosen = pysupport::new_list(selected);
  self.attr("library") = library;
  self.attr("mode") = mode;
  self.attr("phi") = phi;
  self.attr("selected") = chosen;
  self.attr("aux1") = aux1;
  self.attr("aux2") = aux2;
  self.attr("_star") = py::none();

  // The substitute serves the name check only. The stored phi stays None, and library_kinds below
  // receives it as given.
  py::object p = phi.is_none() ? py::object(py::float_(0.5)) : phi;
  NameLookup available(library_names(library, mode, p));
  std::vector<py::object> unknown;
  for (py::handle name : chosen) {
    if (!available.contains(name)) unknown.push_back(py::reinterpret_borrow<py::object>(name));
  }
  // Unknown names are collected first so that one message lists them together. This check precedes
  // the one for repeats, so a name that is both is reported as unknown.
  if (!unknown.empty()) raise_unknown(library, parse_mode(mode), p, unknown);
  check_repeats(chosen);

  py::dict all_kinds = library_kinds(library, mode, phi);
  py::dict kinds;
  py::set flexure;
  for (py::handle name : chosen) {
    py::object kind = all_kinds[name];
    kinds[name] = kind;
    if (kind.equal(py::str("flexure"))) flexure.add(name);
  }
  self.attr("kinds") = kinds;
  self.attr("flexure") = flexure;
  // Holds the rotation terms of the mode whether selected or not, as a new set separate from the
  // shared tuple.
  self.attr("rotation") = py::set(state().rotation[mode]);
}

py::object termset_at_star(py::object self, py::object index) {
  static const py::object& object_new = pysupport::kept(py::module_::import("builtins").attr("object").attr("__new__"));
  // Creates the instance without running __init__, so the selection is not checked again and a
  // subclass keeps its type.
  py::object copy = object_new(py::type::handle_of(self));
  // A shallow copy: both term sets share the selected list, the auxiliary values and the kinds.
  // `_star` must be set after this, or the original's value would overwrite it.
  copy.attr("__dict__").attr("update")(self.attr("__dict__"));
  copy.attr("_star") = index;
  return copy;
}

py::object termset_aux(py::object self, py::object value, py::ssize_t n) {
  return aux_value(field(fields_of(self), field_names().star), value, n);
}

bool is_plain_termset(py::handle obj) {
  const State& s = state();
  PyTypeObject* type = Py_TYPE(obj.ptr());
  // A subclass is not plain, as it may evaluate differently; the test below also rules out a class
  // whose __call__ has been replaced.
  if (reinterpret_cast<PyObject*>(type) != s.termset_class.ptr()) return false;
  static const py::object& call_name = pysupport::kept(pysupport::interned("__call__"));
  PyObject* call = PyDict_GetItemWithError(type->tp_dict, call_name.ptr());  // borrowed
  if (!call && PyErr_Occurred()) throw py::error_already_set();
  return call == s.termset_call.ptr();
}

py::tuple termset_call(py::object self, py::object c1, py::object c2) {
  Design d = design(std::move(self), std::move(c1), std::move(c2));
  return py::make_tuple(d.x1, d.x2, d.names);
}

void termset_values(py::handle self, const DoubleArray& c1, const DoubleArray& c2, TermValues& out) {
  const py::ssize_t n = c1.size();
  pysupport::check_same_length(c1, c2);
  py::dict fields = fields_of(self);
  const FieldNames& key = field_names();
  py::object library = field(fields, key.library), mode = field(fields, key.mode), phi = field(fields, key.phi);
  py::list selected = field(fields, key.selected);
  py::object star = field(fields, key.star);
  py::object aux1 = aux_value(star, field(fields, key.aux1), n);
  py::object aux2 = aux_value(star, field(fields, key.aux2), n);

  const auto k = static_cast<std::size_t>(selected.size());
  std::vector<Correction>& columns = out.corrections;
  // Term j has correction_1 at 2j and correction_2 at 2j + 1, so the term in column 1 uses entries
  // 2 and 3.
  columns.assign(2 * k, Correction{});
  if (is_own_method(library, "definitions", state().definitions_fn)) {
    // Read straight from the term functions' own arrays, which `held` keeps.
    const std::shared_ptr<const ColumnIndex> index = column_index(selected);
    const ColumnIndex& column = *index;
    std::vector<char> found(k, 0);
    evaluate(
        library, mode, c1, c2, phi, aux1, aux2,
        [&](const Entry& e) {
          const py::ssize_t at = column.find(e.name);
          // The library may define more terms than were selected; the others are passed over.
          if (at < 0) return;
          const auto j = static_cast<std::size_t>(at);
          // Copies the Correction but not the n values it may point to, so `out.held` must live as
          // long as these columns are read.
          columns[2 * j] = e.correction[0];
          columns[2 * j + 1] = e.correction[1];
          found[j] = 1;
        },
        out.held);
    for (std::size_t j = 0; j < k; ++j) {
      if (found[j]) continue;
      // A term can pass the check at construction and be absent from this evaluation. Without this
      // KeyError its column would silently keep the default Correction.
      PyErr_SetObject(PyExc_KeyError, selected[j].ptr());
      throw py::error_already_set();
    }
  } else {
    py::object defs = library.attr("definitions")(mode, c1, c2, phi, aux1, aux2);
    std::vector<py::object>& held = out.held.converted;
    for (std::size_t j = 0; j < k; ++j) {
      py::object entry = defs[selected[j]];
      for (int c = 0; c < 2; ++c) {
        py::object keep;
        columns[2 * j + c] = map_values(entry[py::int_(c)], n, keep);
        // Moving the owner does not move its values, so the pointers stored in `columns` stay
        // valid even when this vector grows.
        held.push_back(std::move(keep));
      }
    }
  }
  out.names = std::move(selected);
}

namespace {

Design design(py::object self, py::object c1_in, py::object c2_in) {
  // Both arrays must have equal lengths, which termset_values checks before anything is evaluated.
  DoubleArray c1 = coordinates(c1_in), c2 = coordinates(c2_in);
  TermValues values;
  termset_values(self, c1, c2, values);
  const auto n = static_cast<std::size_t>(c1.size());
  const std::size_t k = values.names.size();
  auto x1 = pysupport::new_column_major_matrix(n, k);
  auto x2 = pysupport::new_column_major_matrix(n, k);
  const DoubleArray cos2 = cosines(c2);
  // Must run while `values` is in scope, since the corrections may point into arrays that it
  // holds. The cosines scale X1 only.
  core::fill_columns(values.corrections.data(), k, cos2.data(), n, x1.mutable_data(), x2.mutable_data());
  // A new list, so a caller that edits the returned names does not change the term set's
  // selection.
  return {x1, x2, pysupport::new_list(values.names)};
}

}  // namespace

void termset_check_finite(py::object self, py::object c1, py::object c2) {
  // Evaluates through design directly, so a __call__ overridden in a subclass has no effect on
  // this check.
  const Design d = design(std::move(self), std::move(c1), std::move(c2));
  const py::ssize_t n = d.x1.shape(0), k = d.x1.shape(1);
  const double* a = d.x1.data();
  const double* b = d.x2.data();
  std::string problems;
  for (py::ssize_t j = 0; j < k; ++j) {
    long long bad = 0;
    // The matrices are column-major, so column j is one contiguous run: with n = 100, column 2
    // covers elements 200 to 299.
    for (py::ssize_t i = j * n; i < (j + 1) * n; ++i) {
      // A position counts once even if both of its corrections are not finite, so the number
      // reported is one of stars.
      if (!std::isfinite(a[i]) || !std::isfinite(b[i])) ++bad;
    }
    if (bad == 0) continue;
    problems += (problems.empty() ? "" : ", ") + core::format("{0} ({1} star{2})",
                                                              pysupport::str_of(d.names[static_cast<std::size_t>(j)]),
                                                              bad, bad == 1 ? "" : "s");
  }
  if (problems.empty()) return;
  pysupport::term_error.raise(
      core::format("These terms give infinite or undefined values at some stars, for example by dividing by zero: {0}. "
                   "Check their formulas, or the data near the zenith or horizon.",
                   core::capped(problems)));
}

}  // namespace merivel::model
