#pragma once
// Interpreter texts to and from UTF-8 without loss: a lone surrogate (an
// undecodable byte of a POSIX file name or argument) passes through as its
// three-byte form and comes back as the same character.

#include "pysupport/pybind11.hpp"

#include <string>

namespace worker {

// str(obj) as UTF-8.
std::string utf8_of(py::handle obj);

// The interpreter's text of UTF-8 made by utf8_of (or any valid UTF-8).
py::str text_from_utf8(const std::string& utf8);

// Raise `type` with the message made by text_from_utf8.
[[noreturn]] void raise_text(py::handle type, const std::string& utf8);

}  // namespace worker
