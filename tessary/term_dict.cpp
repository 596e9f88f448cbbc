#include "tessary/term_dict.hpp"

#include "pysupport/lifetime.hpp"

#include <stdexcept>

namespace tessary {

const Constants& constants() {
  static const Constants& c = pysupport::kept(Constants{
      py::int_(0),
      py::int_(1),
      py::int_(-1),
      py::str("rotation"),
      py::str("encoder"),
      py::str("flexure"),
  });
  return c;
}

py::handle KeyCache::key(std::size_t i, const char* name) {
  if (i < names_.size() && names_[i] == name) return keys_[i];
  // First call, or entries added in another order than before: make the
  // key (once more) and remember it for this position.
  PyObject* text = PyUnicode_InternFromString(name);
  if (text == nullptr) throw py::error_already_set();
  if (i >= names_.size()) {
    names_.resize(i + 1, nullptr);
    keys_.resize(i + 1);
  }
  keys_[i].dec_ref();
  names_[i] = name;
  keys_[i] = py::handle(text);  // the cache is kept for the process, and so is its key
  return keys_[i];
}

TermDict::TermDict(KeyCache& keys, Recycling* recycling) : keys_(keys), recycling_(recycling) {
  if (Result* r = recycling_ ? recycling_->reused() : nullptr) {
    dict_ = r->dict;
  } else {
    dict_ = py::dict();
  }
}

void TermDict::add(const char* name, py::handle c1, py::handle c2, py::handle kind) {
  if (Result* r = recycling_ ? recycling_->reused() : nullptr) {
    // The same entry of an earlier result: only what this call gives
    // otherwise changes (the caller's own auxiliary arrays, say).
    if (count_ >= r->tuples.size() || keys_.key(count_, name).ptr() != r->keys[count_]) {
      throw std::logic_error("a term function made its entries in another order than before");
    }
    PyObject* entry = r->tuples[count_++];
    const py::handle items[3] = {c1, c2, kind};
    for (Py_ssize_t i = 0; i < 3; ++i) {
      PyObject* old = PyTuple_GET_ITEM(entry, i);
      if (old == items[i].ptr()) continue;
      PyTuple_SET_ITEM(entry, i, items[i].inc_ref().ptr());
      Py_DECREF(old);
    }
    return;
  }
  py::tuple entry(3);
  PyTuple_SET_ITEM(entry.ptr(), 0, c1.inc_ref().ptr());
  PyTuple_SET_ITEM(entry.ptr(), 1, c2.inc_ref().ptr());
  PyTuple_SET_ITEM(entry.ptr(), 2, kind.inc_ref().ptr());
  py::handle key = keys_.key(count_++, name);
  if (PyDict_SetItem(dict_.ptr(), key.ptr(), entry.ptr()) != 0) throw py::error_already_set();
  if (recycling_ && recycling_->keeping()) {
    recycling_->made().keys.push_back(key.ptr());
    recycling_->made().tuples.push_back(entry.ptr());
  }
}

py::object TermDict::result() && {
  if (recycling_) {
    const Result* r = recycling_->reused();
    if (r && count_ != r->tuples.size()) throw std::logic_error("a term function made fewer entries than before");
    recycling_->done(dict_);
  }
  return std::move(dict_);
}

}  // namespace tessary
