#pragma once
#include "pysupport/pybind11.hpp"

#include "core/geometry.hpp"
#include "core/modes.hpp"

#include <string>

namespace merivel {

// Fills the submodule merivel.rigorous.
void register_rigorous(py::module_& m);

// ((a - b + pi) mod 2pi) - pi over two arrays or numbers, with numpy's
// broadcasting; two numbers give a float.
py::object angdiff_broadcast(py::handle a, py::handle b);

using core::ModeInfo;
using core::RotationTerm;

// The mode's row of the mode table; an unknown name raises KeyError, as the
// lookup in MODES does.
const ModeInfo& mode_info(const std::string& mode);

// The mode's rotation-term names, for membership tests on term names.
const py::set& rotation_names(const ModeInfo& mode);

// A number as a float, as arithmetic takes it: anything else is the
// interpreter's own TypeError.
double as_number(py::handle value);

// The coefficient of `name` in the coefficient map p (any mapping), 0.0 when absent.
double coefficient(py::handle p, const char* name);
double coefficient(py::handle p, py::handle name);

// A new dict holding the entries of the mapping p (dict(p)).
py::dict copy_mapping(py::handle p);

// The geometry slots that the rotation terms of p give in this mode:
// slot = (-sign) x coefficient.
core::GeometrySlots geometry_slots(const ModeInfo& mode, py::handle p);

}  // namespace merivel
