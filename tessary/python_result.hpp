#pragma once
// The result of a term function as the interpreter takes it from a builtin.
#include "pysupport/pybind11.hpp"

#include <exception>
#include <new>

namespace tessary {

// f()'s object, or nullptr with the interpreter's error set from whatever
// f threw. The term functions convert their failures here, inside
// themselves: their copies for wider vectors (core/vector_clones.hpp) are
// called through a dispatcher that no exception may pass.
template <typename F>
__attribute__((always_inline)) inline PyObject* python_result(F&& f) noexcept {
  try {
    return f().release().ptr();
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (py::builtin_exception& e) {
    e.set_error();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "unknown failure in a term function");
  }
  return nullptr;
}

}  // namespace tessary
