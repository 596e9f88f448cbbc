#pragma once
// Line-level editing of raw file bytes, free of Python.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// Lines as the interpreter's universal newlines count them: LF, CR LF and a
// lone CR each end a line, and a text that ends with a line end has no
// empty line after it. The line of `text` that begins at `pos`, without
// its end, and `pos` moved to the start of the line after it; false once
// the text is used up. Walks a text of any size without a list of its lines.
bool next_line(std::string_view text, std::size_t& pos, std::string_view& line);

// The text with every line whose number (counted from 1, lines ending at LF,
// CR LF or a lone CR) is not in `keep` (ascending) emptied. Every line end
// becomes LF, so the kept lines keep their numbers.
std::string keep_lines(std::string_view text, const std::vector<std::size_t>& keep);

}  // namespace core
