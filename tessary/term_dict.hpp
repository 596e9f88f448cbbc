#pragma once
// The term dictionary that a term function returns:
// name -> (correction_1, correction_2, kind), in insertion order.

#include "pysupport/pybind11.hpp"

#include <cstddef>
#include <vector>

namespace tessary {

// The interpreter objects that every call reuses: the constant
// corrections 0, 1 and -1 (Python ints) and the three kinds.
struct Constants {
  py::object zero, one, minus_one;
  py::object rotation, encoder, flexure;
};
const Constants& constants();

// The keys of one term function, made once: entry i of every call has
// the key made for entry i of the first call.
class KeyCache {
 public:
  py::handle key(std::size_t i, const char* name);

 private:
  std::vector<const char*> names_;
  std::vector<py::handle> keys_;
};

class TermDict {
 public:
  explicit TermDict(KeyCache& keys) : keys_(keys) {}

  // `name` must be a string literal: its key is made once.
  void add(const char* name, py::handle c1, py::handle c2, py::handle kind);

  py::dict result() && { return std::move(dict_); }

 private:
  KeyCache& keys_;
  std::size_t count_ = 0;
  py::dict dict_;
};

}  // namespace tessary
