#pragma once
// Exceptions: the four error classes of the system, one holder each, and
// the one way to raise them.
//
// Which exception a failure gets:
// - A problem in the user's input gets the error class of its kind, raised
//   with the finished message through the holder below:
//     settings file                      -> settings_error   (SettingsError)
//     term files and the choice of terms -> term_error       (TermError)
//     pointing data file                 -> data_error       (DataError)
//     flexure iteration does not settle  -> convergence_error (ConvergenceError)
//   e.g. pysupport::data_error.raise(core::format("{0} contains no data.", base));
//   Where a failure of Python code we call is the user's problem (the table
//   reader on a malformed data file, say) and becomes such a message, keep
//   the cause: data_error.raise_from(e, message) inside the catch block.
// - A wrong argument from a caller of our own API: py::value_error,
//   py::type_error, py::index_error (pybind11 turns them into the builtins).
// - Anything raised by Python code we call passes unchanged
//   (py::error_already_set); catch only the failures that are known to be
//   the user's input problems, never anything else, and never an interrupt
//   or exit request: test is_ordinary(e) first.
//
// Each class is made once, by the submodule that owns it (define, at
// registration), and then held for the life of the process. Another
// extension module (the worker) uses the same holders: on first use they
// import the class from its submodule, so there is one class per name.

#include "pysupport/pybind11.hpp"

#include <string>

namespace pysupport {

class ErrorClass {
 public:
  constexpr ErrorClass(const char* module, const char* name, const char* doc)
      : module_(module), name_(name), doc_(doc) {}
  ErrorClass(const ErrorClass&) = delete;
  ErrorClass& operator=(const ErrorClass&) = delete;

  // Makes "<module>.<name>", derived directly from Exception, and stores
  // it as an attribute of the submodule m.
  void define(py::module_& m);

  // The class: the one defined here, or else imported from its submodule.
  py::handle type() const;

  // Raises the class with the finished message as its only argument.
  [[noreturn]] void raise(const std::string& message) const;

  // The same inside a catch block, with the error being handled as the
  // cause (raise ... from e).
  [[noreturn]] void raise_from(py::error_already_set& cause, const std::string& message) const;

  // True when the Python error is of this class.
  bool matches(const py::error_already_set& e) const;

 private:
  const char* module_;
  const char* name_;
  const char* doc_;
  mutable PyObject* type_ = nullptr;  // owned; never released
};

inline ErrorClass settings_error{"merivel.settings", "SettingsError",
                                 "A problem in the settings file, explained in plain language."};
inline ErrorClass term_error{
    "merivel.model", "TermError",
    "A problem in a term file or in the choice of terms; the message is finished text for the user."};
inline ErrorClass data_error{"merivel.analysis", "DataError",
                             "A problem in the data file, explained in plain language."};
inline ErrorClass convergence_error{"merivel.rigorous", "ConvergenceError",
                                    "The flexure loop did not settle; the message explains why in plain language."};

// The primitives behind the holders, for classes outside the four: a new
// class "<module>.<name>" derived directly from Exception, stored as
// module.<name>; and raising `type` with the finished message.
py::object new_exception(py::module_& module, const char* name, const char* doc);
[[noreturn]] void raise_error(py::handle type, const std::string& message);

// True for an ordinary error (derived from Exception); interrupts and exit
// requests are not and must pass unchanged.
bool is_ordinary(const py::error_already_set& e);

}  // namespace pysupport
