#pragma once
// Included first by every binding source: one place for the pybind11
// headers and the `py` alias.
//
// The rest of pysupport/, one header per mechanism:
//   errors.hpp           the four error classes, which one when, raising them
//   text.hpp             str_of / repr_of / type_name: text of any object, never failing; joined
//   lifetime.hpp         kept(): objects that live as long as the process; interned()
//   pyclass.hpp          plain Python classes with C++ methods; new_list, truthy, float_of, attribute_or(_none)
//   arrays.hpp           float64 arrays across the boundary; shapes and numpy's index check
//   numpy_internals.hpp  every py::detail and numpy-layout use (numpy's own loops, in-place reads)
//   pyruntime.hpp        sys.stdout lines, numpy's error state, the allocator

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace py = pybind11;
