/*
 * Turns the C++ exception in flight into a Python error. The specific types are caught before
 * std::exception, their base, which would otherwise hide them.
 */
#include "tessary/python_result.hpp"

#include <exception>
#include <new>

namespace tessary {

PyObject* python_error() noexcept {
  try {
    // Outside a catch block this rethrow would end the process.
    throw;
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
