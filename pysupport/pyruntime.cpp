#include "pysupport/pyruntime.hpp"

#include "pysupport/lifetime.hpp"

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

FloatErrorsIgnored::FloatErrorsIgnored() {
  const ErrObjApi& a = api();
  if (a.get) {
    PyObject* previous = PyObject_CallNoArgs(a.get.ptr());
    if (!previous) throw py::error_already_set();
    previous_ = py::reinterpret_steal<py::object>(previous);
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
    if (a.get) {
      call_one(a.set, previous_);
    } else {
      a.seterr(**py::dict(previous_));
    }
  } catch (py::error_already_set& e) {
    e.discard_as_unraisable(__func__);
  }
}

void print_line(const std::string& text) {
  PyObject* out = PySys_GetObject("stdout");  // borrowed
  if (!out || out == Py_None) return;
  py::handle(out).attr("write")(py::str(text + "\n"));
}

}  // namespace pysupport
