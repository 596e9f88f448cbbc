#pragma once
// The term dictionary that a term function returns:
// name -> (correction_1, correction_2, kind), in insertion order.

#include "pysupport/pybind11.hpp"

#include "tessary/recycle.hpp"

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

// With a Recycling, the dictionary and tuples of an earlier result are
// filled again, or new ones are recorded for later calls.
class TermDict {
 public:
  explicit TermDict(KeyCache& keys, Recycling* recycling = nullptr);

  // `name` must be a string literal: its key is made once.
  void add(const char* name, py::handle c1, py::handle c2, py::handle kind);

  // The dictionary; the call is done with its recycling.
  py::object result() &&;

 private:
  KeyCache& keys_;
  Recycling* recycling_;
  std::size_t count_ = 0;
  py::object dict_;
};

}  // namespace tessary
