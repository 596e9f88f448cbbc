#pragma once
// Arguments of the term functions as contiguous float64 values, and the
// numpy broadcasting rules for combining several of them in one formula.

#include "pysupport/arrays.hpp"
#include "tessary/recycle.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tessary {

// One argument: the caller's object and its values, C-contiguous float64.
struct Operand {
  py::object original;
  pysupport::DoubleArray array;
  const double* data = nullptr;
  std::size_t size = 0;
  const py::ssize_t* dims = nullptr;  // the array's own, ndim of them
  std::size_t ndim = 0;
};

// Array dimensions, held inline for the usual few (the term functions run
// often, with small arrays: heap allocations show in their cost).
class Shape {
 public:
  void assign(std::size_t n, py::ssize_t value) {
    n_ = n;
    if (n > inline_.size()) heap_.assign(n, value);
    std::fill(data(), data() + n, value);
  }
  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  py::ssize_t* data() { return n_ > inline_.size() ? heap_.data() : inline_.data(); }
  const py::ssize_t* data() const { return n_ > inline_.size() ? heap_.data() : inline_.data(); }
  py::ssize_t& operator[](std::size_t d) { return data()[d]; }
  py::ssize_t operator[](std::size_t d) const { return data()[d]; }

 private:
  std::size_t n_ = 0;
  std::array<py::ssize_t, 4> inline_{};
  std::vector<py::ssize_t> heap_;
};

// Numbers only (bool, integer or real, or arrays of them), as numpy's
// arithmetic would accept them; anything else (None, text, objects,
// complex) raises TypeError naming the argument.
Operand to_operand(py::handle obj, const char* name);

// The positions of a formula of up to three operands: the broadcast shape
// and, for each output position, the element of each operand that it uses.
class Layout {
 public:
  // A position of the result and the element of each operand there.
  struct Index {
    std::size_t pos;
    std::array<std::size_t, 3> element;
    std::size_t operator[](std::size_t k) const { return element[k]; }
  };

  Layout(std::initializer_list<const Operand*> operands);

  const Shape& shape() const { return shape_; }
  std::size_t size() const { return size_; }

  // n when each layout has the one dimension n (n > 0), else 0.
  static std::size_t common_length(std::initializer_list<const Layout*> layouts);

  // The values of the formula into a buffer of size() values. Inlined into
  // the term functions, so that each of their copies for wider vectors
  // (core/vector_clones.hpp) runs the formulas on its own vectors.
  template <typename F>
  __attribute__((always_inline)) void compute(double* o, F f) const {
    if (plain_) {
      for (std::size_t i = 0; i < size_; ++i) o[i] = f(Index{i, {i, i, i}});
    } else {
      for (std::size_t i = 0; i < size_; ++i) o[i] = f(Index{i, {at(0, i), at(1, i), at(2, i)}});
    }
  }

 private:
  std::size_t at(std::size_t k, std::size_t i) const { return maps_[k].empty() ? i * strides_[k] : maps_[k][i]; }

  Shape shape_;
  std::size_t size_ = 1;
  bool plain_ = true;  // every operand has one value per position, in order
  std::array<std::size_t, 3> strides_{1, 1, 1};
  std::array<std::vector<std::size_t>, 3> maps_;
};

// The corrections of one call. Their arrays are views into a few large
// blocks rather than arrays of their own: for the few hundred positions of
// a typical call, allocating and freeing the data of every array separately
// would cost more than computing it. Each array keeps its block alive.
//
// With a Recycling, the arrays are those of an earlier result, in the
// order that call made them, or new ones recorded for later calls.
class Outputs {
 public:
  // Room for `arrays` arrays of `values` values in all: the size of the
  // first block (more blocks follow when it is short).
  Outputs(std::size_t values, std::size_t arrays, Recycling* recycling = nullptr)
      : chunk_(std::max<std::size_t>(values + arrays * kGap, 1)), recycling_(recycling) {}

  // The values the views of `arrays` arrays of `values` values take up.
  static std::size_t room(std::size_t values, std::size_t arrays) { return values + arrays * kGap; }

  // One value of the formula per position of `layout`: f(Layout::Index) ->
  // double. A result without dimensions becomes a numpy float64 scalar, as
  // numpy gives it.
  template <typename F>
  __attribute__((always_inline)) py::object make(const Layout& layout, F f) {
    if (layout.shape().empty()) {
      double v = 0.0;
      layout.compute(&v, f);
      return scalar(v);
    }
    double* data = nullptr;
    py::object view = new_view(layout.shape(), layout.size(), data);
    layout.compute(data, f);
    return view;
  }

  // Values per element of one operand that a term returns unchanged: the
  // term's array itself, filled by the caller and read by the other terms
  // (which saves a copy per such term). For a layout without dimensions,
  // a scratch value that value() turns into a scalar.
  struct Column {
    py::object array;
    double* data = nullptr;
    double single = 0.0;
  };
  void column(const Layout& layout, Column& c) {
    if (layout.shape().empty()) {
      c.data = &c.single;
    } else {
      c.array = new_view(layout.shape(), layout.size(), c.data);
    }
  }
  static py::object value(const Column& c) { return c.array ? c.array : scalar(c.single); }

 private:
  // Views are kept apart: numpy's vectorised loops take arrays that touch
  // for overlapping ones.
  static constexpr std::size_t kGap = 8;

  static py::object scalar(double v);
  py::object new_view(const Shape& shape, std::size_t size, double*& data);

  std::size_t chunk_;
  Recycling* recycling_;
  std::size_t reused_ = 0;  // arrays handed out again so far
  py::object block_;
  double* next_ = nullptr;
  std::size_t left_ = 0;
};

// Per-call scratch space for the trigonometric values of the arguments:
// room for `slices` buffers of `total` values together. One buffer is kept
// between calls, so that the common call neither allocates nor clears it; a
// call that starts while another one holds it (from a finaliser run by the
// garbage collector, say) gets its own.
//
// Slices are kept apart by a gap: numpy's vectorised loops take buffers
// that touch for overlapping ones and then fall back to a slow scalar loop.
class Scratch {
 public:
  Scratch(std::size_t total, std::size_t slices);
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  double* take(std::size_t n) {
    double* p = data_ + used_;
    used_ += (n + 7) / 8 * 8 + kGap;
    if (used_ > capacity_) throw std::logic_error("term scratch space exceeded");
    return p;
  }

 private:
  static constexpr std::size_t kGap = 8;
  std::unique_ptr<double[]> own_;
  bool pooled_ = false;
  double* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
};

}  // namespace tessary
