#include "pysupport/pyruntime.hpp"

#include "pysupport/lifetime.hpp"
#include "pysupport/pyclass.hpp"

#include <array>

namespace pysupport {
namespace {

// numpy keeps its error state in a per-thread "error object"
// [bufsize, errmask, callback]; swapping it directly costs far less than
// np.seterr, which parses keywords and builds dictionaries on every call.
struct ErrObjApi {
  py::object get;
  py::object set;
  py::object seterr;  // fallback where the error object is not exposed
};

const ErrObjApi& api() {
  static const ErrObjApi& cached = kept([] {
    py::module_ np = py::module_::import("numpy");
    ErrObjApi a;
    if (py::hasattr(np, "geterrobj") && py::hasattr(np, "seterrobj")) {
      a.get = np.attr("geterrobj");
      a.set = np.attr("seterrobj");
    } else {
      a.seterr = np.attr("seterr");
    }
    return a;
  }());
  return cached;
}

// fn(arg) without pybind11's argument tuple: these calls run on every
// evaluation of the terms.
py::object call_one(const py::object& fn, py::handle arg) {
  PyObject* r = PyObject_CallOneArg(fn.ptr(), arg.ptr());
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

}  // namespace

namespace {

// The items of numpy's error object when it is the three-item list that
// numpy keeps; empty otherwise.
std::array<py::object, 3> items_of(PyObject* errobj) {
  if (!PyList_CheckExact(errobj) || PyList_GET_SIZE(errobj) != 3) return {};
  std::array<py::object, 3> items;
  for (Py_ssize_t i = 0; i < 3; ++i) items[i] = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(errobj, i));
  return items;
}

bool same_items(const std::array<py::object, 3>& a, const std::array<py::object, 3>& b) {
  return a[0].ptr() == b[0].ptr() && a[1].ptr() == b[1].ptr() && a[2].ptr() == b[2].ptr();
}

bool ignores_all(const py::object& errmask) {
  if (!errmask || !PyLong_CheckExact(errmask.ptr())) return false;
  int overflow = 0;
  return PyLong_AsLongAndOverflow(errmask.ptr(), &overflow) == 0 && overflow == 0;
}

py::object error_object() {
  PyObject* current = PyObject_CallNoArgs(api().get.ptr());
  if (!current) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(current);
}

}  // namespace

FloatErrorsIgnored::FloatErrorsIgnored() {
  const ErrObjApi& a = api();
  if (a.get) {
    previous_ = error_object();
    items_ = items_of(previous_.ptr());
    // Inside another guard (a term evaluation within the flexure loop, say)
    // every category is ignored already: nothing to set, only to check on
    // the way out.
    if (ignores_all(items_[1])) {
      already_ = true;
      return;
    }
    py::list state(previous_);
    py::list quiet(3);
    const auto put = [&quiet](Py_ssize_t i, py::object v) { PyList_SET_ITEM(quiet.ptr(), i, v.release().ptr()); };
    put(0, state[0]);
    put(1, py::int_(0));  // errmask 0: every category set to "ignore"
    put(2, state[2]);
    call_one(a.set, quiet);
  } else {
    py::dict kwargs;
    kwargs["all"] = "ignore";
    previous_ = a.seterr(**kwargs);
  }
}

FloatErrorsIgnored::~FloatErrorsIgnored() {
  // Runs while an error may be propagating; pybind11 has already taken the
  // Python error indicator into its exception object, so calling back into
  // Python here is safe. A failure to restore must not mask that error.
  try {
    const ErrObjApi& a = api();
    if (!a.get) {
      a.seterr(**py::dict(previous_));
      return;
    }
    if (already_) {
      // Put the settings back only if the code inside changed them.
      const py::object now = error_object();
      if (now.ptr() == previous_.ptr() && same_items(items_of(now.ptr()), items_)) return;
      py::list restored(3);
      for (Py_ssize_t i = 0; i < 3; ++i) PyList_SET_ITEM(restored.ptr(), i, items_[i].inc_ref().ptr());
      call_one(a.set, restored);
      return;
    }
    call_one(a.set, previous_);
  } catch (py::error_already_set& e) {
    e.discard_as_unraisable(__func__);
  }
}

py::object sys_stream(const char* name) {
  PyObject* stream = PySys_GetObject(name);  // borrowed
  return stream ? py::reinterpret_borrow<py::object>(stream) : py::object(py::none());
}

namespace {

// Points the stream's file descriptor at the null device, as Python's own
// advice for a broken pipe does, then lets its pending bytes go there. A
// stream without a descriptor only loses the text.
void quieten(py::handle stream) {
  try {
    const py::object fileno = attribute_or_none(stream, "fileno");
    if (fileno.is_none()) return;
    const py::object fd = fileno();
    py::module_ os = py::module_::import("os");
    const py::object null_fd = os.attr("open")(os.attr("devnull"), os.attr("O_WRONLY"));
    try {
      os.attr("dup2")(null_fd, fd);
    } catch (py::error_already_set&) {
      os.attr("close")(null_fd);
      throw;
    }
    os.attr("close")(null_fd);
    stream.attr("flush")();
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_OSError)) throw;
  }
}

// op() on a console stream; a console that has gone loses what op meant
// to give it.
template <typename Op>
void on_console(py::handle stream, Op&& op) {
  if (stream.is_none()) return;
  try {
    op();
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_OSError)) throw;
    quieten(stream);
  }
}

}  // namespace

void console_write(py::handle stream, py::handle text) {
  on_console(stream, [&] { stream.attr("write")(text); });
}

void print_line(const std::string& text) { console_write(sys_stream("stdout"), py::str(text + "\n")); }

void print_error_line(py::handle text) { console_write(sys_stream("stderr"), py::str(text).attr("__add__")("\n")); }

void flush_console() {
  for (const char* name : {"stdout", "stderr"}) {
    const py::object stream = sys_stream(name);
    on_console(stream, [&] { stream.attr("flush")(); });
  }
}

}  // namespace pysupport
