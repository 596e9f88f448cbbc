#include "pysupport/arrays.hpp"

#include <vector>

namespace pysupport {

DoubleArray as_doubles(py::handle obj) { return DoubleArray(py::reinterpret_borrow<py::object>(obj)); }

DoubleArray as_doubles_1d(py::handle obj) {
  DoubleArray a = as_doubles(obj);
  if (a.ndim() == 0) {
    DoubleArray one = new_vector(1);
    one.mutable_data()[0] = *a.data();
    return one;
  }
  return a;
}

DoubleArray new_vector(std::size_t n) { return DoubleArray(static_cast<py::ssize_t>(n)); }

DoubleArray new_matrix(std::size_t rows, std::size_t cols) {
  return DoubleArray(std::vector<py::ssize_t>{static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cols)});
}

ColumnMajorArray new_column_major_matrix(std::size_t rows, std::size_t cols) {
  return ColumnMajorArray(std::vector<py::ssize_t>{static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cols)});
}

ColumnMajorArray as_column_major(py::handle obj) { return ColumnMajorArray(py::reinterpret_borrow<py::object>(obj)); }

}  // namespace pysupport
