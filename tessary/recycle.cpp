/*
 * Keeps the finished dictionaries of earlier calls so that a later call of the same length can
 * refill their arrays. Recycling asks Results for a free slot when it is built; done either
 * confirms the refilled result or stores the new one, and the destructor frees or clears the
 * borrowed slot.
 */
#include "tessary/recycle.hpp"

#include <utility>

namespace tessary {

// Relies on exact reference counts: one each for the dictionary, its tuples and their arrays. The
// block has one per array plus this record's, so 25 arrays need 26.
bool Result::free_and_unchanged() const {
  PyObject* d = dict.ptr();
  if (Py_REFCNT(d) != 1 || PyDict_GET_SIZE(d) != static_cast<Py_ssize_t>(tuples.size())) return false;
  Py_ssize_t pos = 0;
  PyObject *key = nullptr, *value = nullptr;
  for (std::size_t i = 0; PyDict_Next(d, &pos, &key, &value); ++i) {
    if (key != keys[i] || value != tuples[i] || Py_REFCNT(value) != 1) return false;
  }
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    if (Py_REFCNT(arrays[i]) != 1 || !(pysupport::array_state(arrays[i]) == states[i])) return false;
  }
  // The arrays and this record: no view of the memory is left elsewhere.
  return Py_REFCNT(block.ptr()) == static_cast<Py_ssize_t>(arrays.size()) + 1;
}

Result* Results::take(std::size_t n) {
  for (Result& r : slots_) {
    if (r.dict && !r.busy && r.n == n && r.free_and_unchanged()) {
      r.busy = true;
      r.used = ++clock_;
      return &r;
    }
  }
  return nullptr;
}

void Results::keep(Result&& r) {
  Result* oldest = &slots_[0];
  for (Result& s : slots_) {
    if (s.busy) continue;
    if (!s.dict) {
      oldest = &s;
      break;
    }
    if (oldest->busy || s.used < oldest->used) oldest = &s;
  }
  // With every slot in use, the new result is simply not kept.
  if (oldest->busy) return;
  r.used = ++clock_;
  *oldest = std::move(r);
}

void Results::drop(Result* r) { *r = Result(); }

Recycling::Recycling(Results& results, std::size_t n, std::size_t values) : results_(results) {
  if (n == 0 || values > Results::kLimit) return;
  reused_ = results_.take(n);
  keeping_ = reused_ == nullptr;
  made_.n = n;
}

Recycling::~Recycling() {
  if (!reused_) return;
  // A failed call may have filled its result in part: it is not used again.
  if (done_) {
    reused_->busy = false;
  } else {
    results_.drop(reused_);
  }
}

void Recycling::done(py::handle dict) {
  done_ = true;
  if (!keeping_) return;
  made_.dict = py::reinterpret_borrow<py::object>(dict);
  made_.states.clear();
  // Recorded once the arrays are complete, as the state that free_and_unchanged later compares
  // with.
  for (PyObject* a : made_.arrays) made_.states.push_back(pysupport::array_state(a));
  results_.keep(std::move(made_));
}

}  // namespace tessary
