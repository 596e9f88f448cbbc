/*
 * Publishes the term model to Python: constants, helper functions and the classes TermLibrary and
 * TermSet, whose methods are free C++ functions taking the instance first. The shared State is
 * filled along the way. Its texts and rotation tables come first because module constants are made
 * from them, while the function and class objects can be recorded only once the classes carry
 * them. Those recorded objects later let termset.cpp choose between direct C++ calls and calls
 * through Python.
 */
#include "merivel/model/model.hpp"

#include "core/modes.hpp"
#include "merivel/model/common.hpp"
#include "merivel/model/definitions.hpp"
#include "merivel/model/library.hpp"
#include "merivel/model/termset.hpp"
#include "pysupport/errors.hpp"
#include "pysupport/pyclass.hpp"

namespace merivel {
namespace {

using namespace model;

// mode -> tuple of its rotation-term names, in the order of the geometry's
// mode table.
py::dict rotation_from_modes() {
  // TermSet construction looks its mode up in this dictionary, so the keys must be spelled exactly
  // as the mode strings that callers pass.
  py::dict rotation;
  for (const core::ModeInfo& info : core::kModes) {
    py::tuple names(info.rotation.size());
    for (std::size_t i = 0; i < info.rotation.size(); ++i) names[i] = py::str(info.rotation[i].term);
    rotation[info.name] = names;
  }
  return rotation;
}

py::dict mode_map(const char* azel, const char* hadec) {
  py::dict d;
  d["azel"] = azel;
  d["hadec"] = hadec;
  return d;
}

}  // namespace

void register_model(py::module_& m) {
  State& s = state();
  s.standard_text = py::str(kStandard);
  s.additional_text = py::str(kAdditional);
  s.kinds = py::make_tuple("rotation", "encoder", "flexure");
  s.rotation = rotation_from_modes();
  for (Mode mode : {Mode::azel, Mode::hadec}) {
    // Index 0 holds the azel names and 1 the hadec names. They are appended, so the lists must be
    // empty on entry, and both modes must be in the table because the pointer is used at once.
    for (const core::RotationTerm& t : core::find_mode(mode_key(mode))->rotation) {
      s.rotation_names[mode == Mode::azel ? 0 : 1].push_back(t.term);
    }
  }

  m.attr("KINDS") = s.kinds;
  // The module attribute and the State share one dictionary: a change made to ROTATION from Python
  // also reaches the `rotation` set of term sets built afterwards.
  m.attr("ROTATION") = s.rotation;
  m.attr("FUNCTION") = mode_map("azel_terms", "hadec_terms");
  m.attr("MODE_NAME") = mode_map("Az/El", "HA/Dec");
  m.attr("STANDARD_FILE") = kStandardFile;
  m.attr("ADDITIONAL_FILE") = kAdditionalFile;
  pysupport::term_error.define(m);

  m.def("_check_duplicates", &check_duplicates, py::arg("path"),
        "Raise TermError when a name is written twice in one dictionary display of the file.");
  m.def("_key_name", &key_name, py::arg("node"), "The text of a dictionary key written as a text literal, or None.");
  m.def("_load_module", &load_module, py::arg("path"), py::arg("module_name"),
        "Run the source file as a new module (not entered in sys.modules) and return it.");
  m.def("_line_in", &line_in, py::arg("path"),
        "\", line N\" for the innermost traceback entry of the error being handled that lies in path, or \"\".");
  m.def("_as_array", &as_array, py::arg("value"), py::arg("n"), py::arg("label"),
        "The auxiliary value as an array of n floats.");

  py::object library = pysupport::plain_class(
      m, "TermLibrary",
      "All terms of the built-in module tessary and of the user's additional_terms.py, checked.\n\n"
      "Fields: folder (the application folder), files and modules (source -> file / module, "
      "\"standard\" first, \"additional\" only when the user's file exists).");
  pysupport::add_init(library, "TermLibrary", &library_init, py::arg("folder"),
                      "Import the built-in terms and check and load the user's file of `folder`.");
  // The argument names start at the second C++ parameter, since the first one receives the
  // instance.
  pysupport::add_method(library, "_call", &library_call, py::arg("source"), py::arg("mode"), py::arg("c1"),
                        py::arg("c2"), py::arg("phi"), py::arg("aux1"), py::arg("aux2"),
                        "The term dictionary that the source's function gives for the mode ({} when it has none).");
  pysupport::add_method(library, "definitions", &definitions, py::arg("mode"), py::arg("c1"), py::arg("c2"),
                        py::arg("phi") = py::none(), py::arg("aux1") = 0.0, py::arg("aux2") = 0.0,
                        "name -> (correction_1 values, correction_2 values, kind, source) for every term of the mode, "
                        "built-in terms first, one value per position.");
  // The default phi of 0.5 is the value that termset_init also puts in place of None when it asks
  // for names.
  pysupport::add_method(library, "names", &names, py::arg("mode"), py::arg("phi") = 0.5,
                        "The names of all terms of the mode, in the order of definitions.");
  // These can be read only after add_method has attached them. is_own_method is given them to
  // decide whether a library may be evaluated without going through Python.
  s.definitions_fn = library.attr("definitions");
  s.names_fn = library.attr("names");

  py::object termset = pysupport::plain_class(
      m, "TermSet",
      "The selected terms of one mode, checked; called with (c1, c2) in radians it returns (X1, X2, names).\n\n"
      "Fields: library, mode, phi, selected, aux1, aux2, _star, kinds, flexure, rotation.");
  pysupport::add_init(termset, "TermSet", &termset_init, py::arg("library"), py::arg("mode"), py::arg("phi"),
                      py::arg("selected"), py::arg("aux1") = py::none(), py::arg("aux2") = py::none(),
                      "Check the selection against the terms of the mode and record their kinds.");
  pysupport::add_method(termset, "at_star", &termset_at_star, py::arg("index"),
                        "A copy that evaluates with the auxiliary values of the star at `index`.");
  pysupport::add_method(termset, "_aux", &termset_aux, py::arg("value"), py::arg("n"),
                        "The auxiliary value handed to the library for an evaluation at n positions.");
  pysupport::add_method(termset, "__call__", &termset_call, py::arg("c1"), py::arg("c2"),
                        "(X1, X2, names): X1 column j = correction_1 of term j x cos c2, X2 column j = correction_2.");
  s.termset_class = termset;
  // Taken raw from the class dictionary, because is_plain_termset compares it by identity with the
  // raw entry there. Ordinary attribute access may bind the function and give a different object.
  s.termset_call = termset.attr("__dict__")["__call__"];
  pysupport::add_method(termset, "check_finite", &termset_check_finite, py::arg("c1"), py::arg("c2"),
                        "Raise TermError naming every selected term that is not finite at some position.");
}

}  // namespace merivel
