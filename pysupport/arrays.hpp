#pragma once
// Arrays crossing the boundary: contiguous float64, converted the way
// numpy.asarray(x, dtype=float) converts (its errors pass unchanged).

#include "pysupport/pybind11.hpp"

#include <cstddef>
#include <string>

namespace pysupport {

using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Column-major (Fortran-ordered) float64: each column of a matrix lies
// contiguously. Converting a row-major array to it copies.
using ColumnMajorArray = py::array_t<double, py::array::f_style | py::array::forcecast>;

// numpy.asarray(obj, dtype=float64), C-contiguous; a view when obj already is one.
DoubleArray as_doubles(py::handle obj);

// The same with at least one dimension: a single number becomes one value.
DoubleArray as_doubles_1d(py::handle obj);

// ValueError unless the two coordinate arrays hold as many values each.
void check_same_length(const DoubleArray& c1, const DoubleArray& c2);

// New uninitialised arrays of shape (n,) and (rows, cols).
DoubleArray new_vector(std::size_t n);
// A new array of shape (n,) holding a copy of first[0..n).
DoubleArray copy_to_vector(const double* first, std::size_t n);
DoubleArray new_matrix(std::size_t rows, std::size_t cols);
ColumnMajorArray new_column_major_matrix(std::size_t rows, std::size_t cols);

// numpy.asarray(obj, dtype=float64, order="F"); a view when obj already is one.
ColumnMajorArray as_column_major(py::handle obj);

// numpy's IndexError "index {0} is out of bounds for axis {1} with size {2}"
// unless index < size: for reads that numpy's own indexing would refuse.
void check_index(std::size_t index, int axis, py::ssize_t size);

// An array's shape as numpy prints it: "(3,)", "(2, 4)", "()".
std::string shape_text(const py::ssize_t* dims, std::size_t ndim);
inline std::string shape_text(const py::array& a) { return shape_text(a.shape(), static_cast<std::size_t>(a.ndim())); }

}  // namespace pysupport
