#pragma once
// Earlier results of a term function, filled again by later calls.
//
// A call at n positions builds a dictionary of a few dozen entries, each a
// tuple of two corrections and a kind, and most corrections are arrays of
// their own: at a few hundred positions, making and freeing these objects
// costs about as much as computing their values. So each term function
// keeps the objects of its last few results and fills one of them again, in
// place, for a later call at as many positions, but only when nothing else
// refers to that dictionary, its tuples, its arrays or the memory they view
// any more, and none of them was changed. No caller can tell the result from
// a new one: it is a dictionary that nobody holds, like those that the
// interpreter's free lists hand out again.

#include "pysupport/pybind11.hpp"

#include "pysupport/numpy_internals.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessary {

// The objects of one result, borrowed from its dictionary except `dict`
// and `block`, in the order the call made them.
struct Result {
  py::object dict;
  py::object block;  // the memory that every array views
  std::vector<PyObject*> keys, tuples, arrays;
  std::vector<pysupport::ArrayState> states;
  std::size_t n = 0;
  bool busy = false;  // being filled again
  std::uint64_t used = 0;

  // Nothing but this record refers to any of the objects, and each is as
  // the call that made it left it.
  bool free_and_unchanged() const;
};

// The kept results of one term function.
class Results {
 public:
  // Results larger than this many values are not kept: a rare huge call
  // should not pin its memory.
  static constexpr std::size_t kLimit = std::size_t{1} << 20;

  // A result at n positions to fill again, marked busy; null when none.
  Result* take(std::size_t n);
  // Keeps a new result in place of the one used longest ago.
  void keep(Result&& r);
  void drop(Result* r);

 private:
  std::array<Result, 3> slots_;
  std::uint64_t clock_ = 0;
};

// How one call uses the kept results: it fills `reused` again, or it makes
// new objects and, when it may be kept (`keeping`), records them. A call
// that fails gives its result up.
class Recycling {
 public:
  // n: the positions of the call when every correction it makes is an
  // array of n values; 0 when it is not.
  Recycling(Results& results, std::size_t n, std::size_t values);
  ~Recycling();
  Recycling(const Recycling&) = delete;
  Recycling& operator=(const Recycling&) = delete;

  Result* reused() const { return reused_; }
  bool keeping() const { return keeping_; }
  // The record of the new objects, while keeping().
  Result& made() { return made_; }
  void not_kept() {
    keeping_ = false;
    made_ = Result();
  }
  // The call succeeded with `dict`: a reused record is free again; a new
  // one is kept.
  void done(py::handle dict);

 private:
  Results& results_;
  Result* reused_ = nullptr;
  bool keeping_ = false;
  bool done_ = false;
  Result made_;
};

}  // namespace tessary
