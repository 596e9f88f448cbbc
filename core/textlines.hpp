#pragma once
// Line-level editing of raw file bytes, free of Python.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// The text with every line whose number (counted from 1, lines ending at LF,
// CR LF or a lone CR) is not in `keep` (ascending) emptied. Every line end
// becomes LF, so the kept lines keep their numbers.
std::string keep_lines(std::string_view text, const std::vector<std::size_t>& keep);

}  // namespace core
