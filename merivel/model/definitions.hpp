#pragma once
// Evaluating the terms of a mode and checking every entry that the term
// functions return: TermLibrary._call, definitions and names, _as_array.
#include "pysupport/pybind11.hpp"

#include "core/design.hpp"
#include "merivel/model/common.hpp"
#include "pysupport/arrays.hpp"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace merivel::model {

// One correction after conversion: either one value for every position,
// or `data` pointing at n values that stay valid while the sink runs.
using core::Correction;

// One checked entry of the term-definition map, in map order. The objects
// are borrowed and live as long as the evaluation.
struct Entry {
  PyObject* name;
  PyObject* kind;
  PyObject* source;  // "standard" or "additional"
  Correction correction[2];
};

using EntrySink = std::function<void(const Entry&)>;

// A correction of n values read from a term-definition map that another
// library gave: a number or n values, else ValueError. `keep` holds the
// object the values are read from alive.
Correction map_values(py::handle obj, py::ssize_t n, py::object& keep);

// TermLibrary._call: the term dictionary of one source for the mode ({}
// for a source without a module).
py::object library_call(py::object library, const std::string& source, py::object mode, py::object c1, py::object c2,
                        py::object phi, py::object aux1, py::object aux2);

// _as_array: the auxiliary value as n floats.
py::object as_array(py::object value, py::ssize_t n, const std::string& label);

// What the entries of an evaluation borrow from: the term dictionaries and
// the arrays made where a correction had to be converted.
struct Held {
  py::object terms[2];
  std::vector<py::object> converted;
};

// The whole of TermLibrary.definitions for coordinates already converted to
// float arrays: both term functions called, every entry checked and handed
// to `sink` in map order, then the rotation terms of the built-in module
// checked. Nothing is copied for the sink; the entries stay valid as long
// as `held` does.
void evaluate(py::handle library, py::handle mode, const pysupport::DoubleArray& c1, const pysupport::DoubleArray& c2,
              py::handle phi, py::handle aux1, py::handle aux2, const EntrySink& sink, Held& held);

// TermLibrary.definitions and TermLibrary.names.
py::dict definitions(py::object library, py::object mode, py::object c1, py::object c2, py::object phi, py::object aux1,
                     py::object aux2);
py::list names(py::object library, py::object mode, py::object phi);

// Coordinates as float arrays with at least one dimension; the two must
// have the same number of values, or nothing could pair them per position.
pysupport::DoubleArray coordinates(py::handle c);

// The one position (c1, c2 in radians) at which the names and kinds of a
// library's terms are read, with auxiliary values 0.0.
constexpr double kReference[2] = {1.0, 0.7};

// evaluate() at that position. Its arrays are made afresh for every
// evaluation, since a term function may write into its arguments.
void evaluate_at_reference(py::handle library, py::handle mode, py::handle phi, const EntrySink& sink);

// The position as two one-value lists, for a library of another kind.
std::pair<py::list, py::list> reference_lists();

}  // namespace merivel::model
