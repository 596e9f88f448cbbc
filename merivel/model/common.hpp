#pragma once
// What the parts of merivel.model share: the module's own Python objects,
// the two modes and the file names of messages.
#include "pysupport/pybind11.hpp"

#include <string>
#include <vector>

namespace merivel::model {

enum class Mode { azel, hadec };

// Objects made when merivel.model registers, kept for the process.
struct State {
  py::object kinds;                            // ("rotation", "encoder", "flexure")
  py::object rotation;                         // mode -> tuple of rotation-term names
  std::vector<std::string> rotation_names[2];  // the same for azel, hadec
  py::object standard_text;                    // "standard"
  py::object additional_text;                  // "additional"
  // The C++ methods as the class holds them; a library whose bound methods
  // are these is evaluated directly, anything else through Python.
  py::object definitions_fn;
  py::object names_fn;
  // The class TermSet and the entry __call__ of its namespace as made here.
  py::object termset_class;
  py::object termset_call;
};
State& state();

// "azel" / "hadec"; any other mode raises KeyError, as a lookup in FUNCTION does.
Mode parse_mode(py::handle mode);
const char* mode_key(Mode mode);
const char* function_name(Mode mode);
const char* mode_name(Mode mode);
Mode other_mode(Mode mode);

constexpr const char* kStandardFile = "tessary.py";
constexpr const char* kAdditionalFile = "additional_terms.py";
constexpr const char* kStandard = "standard";
constexpr const char* kAdditional = "additional";

// os.path.basename / os.path.abspath of a path object, as text.
std::string base_name(py::handle path);
py::object abs_path(py::handle path);

// True when `method` of obj is our own C++ method, not overridden or
// shadowed anywhere, so that the C++ path can be taken without a Python call.
bool is_own_method(py::handle obj, const char* method, py::handle own_fn);

}  // namespace merivel::model
