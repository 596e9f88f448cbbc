#include "tessary/term_dict.hpp"

#include "pysupport/lifetime.hpp"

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

void TermDict::add(const char* name, py::handle c1, py::handle c2, py::handle kind) {
  py::tuple entry(3);
  PyTuple_SET_ITEM(entry.ptr(), 0, c1.inc_ref().ptr());
  PyTuple_SET_ITEM(entry.ptr(), 1, c2.inc_ref().ptr());
  PyTuple_SET_ITEM(entry.ptr(), 2, kind.inc_ref().ptr());
  if (PyDict_SetItem(dict_.ptr(), keys_.key(count_++, name).ptr(), entry.ptr()) != 0) throw py::error_already_set();
}

}  // namespace tessary
