#include "tessary/operands.hpp"

#include "pysupport/lifetime.hpp"
#include "pysupport/numpy_internals.hpp"
#include "pysupport/text.hpp"

#include <stdexcept>
#include <string>

namespace tessary {

namespace {

// What a value holds, for the message when it is not made of numbers.
std::string content_text(py::handle obj, char kind) {
  switch (kind) {
    case 'U':
    case 'S':
      return "text";
    case 'c':
      return "complex numbers";
    case 'M':
    case 'm':
      return "dates or times";
    default:
      return py::isinstance<py::array>(obj) ? std::string("an array of objects") : pysupport::type_name(obj);
  }
}

}  // namespace

Operand to_operand(py::handle obj, const char* name) {
  if (obj.is_none()) throw py::type_error(std::string(name) + " must be a number or an array of numbers, not None");
  py::array values;
  if (py::isinstance<py::array>(obj)) {
    values = py::reinterpret_borrow<py::array>(obj);
  } else {
    static const py::object& asarray = pysupport::kept(py::module_::import("numpy").attr("asarray"));
    values = py::reinterpret_steal<py::array>(asarray(obj).release());
  }
  const char kind = values.dtype().kind();
  if (kind != 'f' && kind != 'i' && kind != 'u' && kind != 'b') {
    throw py::type_error(std::string(name) + " must be a number or an array of numbers, not " +
                         content_text(obj, kind));
  }
  Operand op;
  op.original = py::reinterpret_borrow<py::object>(obj);
  // The conversion is the costly part of a small call: skipped when the
  // values already are what it would give.
  op.array = pysupport::readable_in_place(values.ptr()) ? py::reinterpret_borrow<pysupport::DoubleArray>(values)
                                                        : pysupport::DoubleArray(values);
  op.data = op.array.data();
  op.size = static_cast<std::size_t>(op.array.size());
  op.dims = op.array.shape();
  op.ndim = static_cast<std::size_t>(op.array.ndim());
  return op;
}

Layout::Layout(std::initializer_list<const Operand*> operands) {
  std::size_t ndim = 0;
  for (const Operand* op : operands) ndim = std::max(ndim, op->ndim);
  shape_.assign(ndim, 1);
  for (std::size_t d = 0; d < ndim; ++d) {
    for (const Operand* op : operands) {
      const std::size_t lead = ndim - op->ndim;
      if (d < lead) continue;
      const py::ssize_t extent = op->dims[d - lead];
      if (extent == 1) continue;
      if (shape_[d] == 1) {
        shape_[d] = extent;
      } else if (shape_[d] != extent) {
        std::string message = "operands could not be broadcast together with shapes";
        for (const Operand* other : operands) message += " " + pysupport::shape_text(other->dims, other->ndim);
        throw py::value_error(message);
      }
    }
  }
  for (std::size_t d = 0; d < ndim; ++d) size_ *= static_cast<std::size_t>(shape_[d]);

  std::size_t k = 0;
  for (const Operand* op : operands) {
    if (op->size == size_) {
      strides_[k] = 1;
    } else if (op->size == 1) {
      strides_[k] = 0;
      plain_ = false;
    } else {
      // A genuine stretch along some axes: list, per position, the
      // operand's element (its strides are 0 along the stretched axes).
      plain_ = false;
      const std::size_t lead = ndim - op->ndim;
      std::vector<std::size_t> step(ndim, 0);
      std::size_t stride = 1;
      for (std::size_t d = ndim; d-- > lead;) {
        const py::ssize_t extent = op->dims[d - lead];
        step[d] = extent == 1 ? 0 : stride;
        stride *= static_cast<std::size_t>(extent);
      }
      std::vector<std::size_t>& map = maps_[k];
      map.resize(size_);
      std::vector<std::size_t> position(ndim, 0);
      std::size_t source = 0;
      for (std::size_t i = 0; i < size_; ++i) {
        map[i] = source;
        for (std::size_t d = ndim; d-- > 0;) {
          source += step[d];
          if (++position[d] < static_cast<std::size_t>(shape_[d])) break;
          source -= step[d] * position[d];
          position[d] = 0;
        }
      }
    }
    ++k;
  }
}

std::size_t Layout::common_length(std::initializer_list<const Layout*> layouts) {
  const std::size_t n = layouts.size() ? (*layouts.begin())->size() : 0;
  for (const Layout* l : layouts) {
    if (l->shape().size() != 1 || l->size() != n) return 0;
  }
  return n;
}

namespace {

struct Pool {
  std::unique_ptr<double[]> buffer;
  std::size_t capacity = 0;
  bool busy = false;
};
Pool pool;

// Larger buffers are not kept: a rare huge call should not pin its memory.
constexpr std::size_t kPoolLimit = std::size_t{1} << 20;

}  // namespace

Scratch::Scratch(std::size_t total, std::size_t slices) {
  total += slices * (7 + kGap);
  capacity_ = total;
  if (pool.busy || total > kPoolLimit) {
    own_.reset(new double[total]);
    data_ = own_.get();
    return;
  }
  if (pool.capacity < total) {
    pool.buffer.reset(new double[total]);
    pool.capacity = total;
  }
  pool.busy = true;
  pooled_ = true;
  data_ = pool.buffer.get();
}

Scratch::~Scratch() {
  if (pooled_) pool.busy = false;
}

namespace {

// The block of the latest call is used again once nothing refers to it any
// more (every array of that call is gone, which views of those arrays would
// prevent, as they refer to the block as well): the usual caller takes the
// values and drops the arrays at once, so most calls reuse one block.
py::object spare_block(std::size_t n) {
  static PyObject* spare = nullptr;
  if (spare != nullptr && Py_REFCNT(spare) == 1 &&
      static_cast<std::size_t>(py::reinterpret_borrow<pysupport::DoubleArray>(spare).size()) >= n) {
    return py::reinterpret_borrow<py::object>(spare);
  }
  py::object block = pysupport::new_vector(n);
  if (n <= kPoolLimit) {
    Py_XDECREF(spare);
    spare = block.inc_ref().ptr();
  }
  return block;
}

}  // namespace

py::object Outputs::new_view(const Shape& shape, std::size_t size, double*& data) {
  if (Result* r = recycling_ ? recycling_->reused() : nullptr) {
    if (reused_ >= r->arrays.size() || r->states[reused_].size != static_cast<py::ssize_t>(size)) {
      throw std::logic_error("a term function made its arrays in another order than before");
    }
    const pysupport::ArrayState& state = r->states[reused_];
    data = reinterpret_cast<double*>(const_cast<char*>(state.data));
    return py::reinterpret_borrow<py::object>(r->arrays[reused_++]);
  }
  const bool keeping = recycling_ && recycling_->keeping();
  if (size + kGap > left_) {
    const std::size_t n = std::max(size + kGap, chunk_);
    if (keeping && block_) recycling_->not_kept();  // a result of one block only is kept
    block_ = recycling_ && recycling_->keeping() ? py::object(pysupport::new_vector(n)) : spare_block(n);
    next_ = py::reinterpret_borrow<pysupport::DoubleArray>(block_).mutable_data();
    left_ = n;
  }
  data = next_;
  next_ += size + kGap;
  left_ -= size + kGap;
  py::object view = pysupport::float64_view(shape.size(), shape.data(), data, block_);
  if (recycling_ && recycling_->keeping()) {
    Result& made = recycling_->made();
    made.block = block_;
    made.arrays.push_back(view.ptr());
  }
  return view;
}

py::object Outputs::scalar(double v) {
  static const py::object& float64 = pysupport::kept(py::module_::import("numpy").attr("float64"));
  return float64(v);
}

}  // namespace tessary
