/*
 * Walks raw text by moving a position that the caller holds, and blanks unwanted lines through
 * that same walk, so both count lines alike.
 */
#include "core/textlines.hpp"

namespace core {

bool next_line(std::string_view text, std::size_t& pos, std::string_view& line) {
  const std::size_t size = text.size();
  if (pos >= size) return false;
  std::size_t end = pos;
  while (end < size && text[end] != '\n' && text[end] != '\r') ++end;
  line = text.substr(pos, end - pos);
  if (end == size) {
    pos = size;
  } else {
    // CR LF is passed as one end: for "a\r\nb" the position goes from 0 to 3, since stopping at 2
    // would count an extra empty line.
    pos = end + ((text[end] == '\r' && end + 1 < size && text[end + 1] == '\n') ? 2 : 1);
  }
  return true;
}

std::string keep_lines(std::string_view text, const std::vector<std::size_t>& keep) {
  std::string out;
  out.reserve(text.size());
  std::size_t next = 0;  // position in keep of the next line to keep
  std::size_t pos = 0, number = 0;
  std::string_view line;
  while (next_line(text, pos, line)) {
    ++number;
    while (next < keep.size() && keep[next] < number) ++next;
    if (next < keep.size() && keep[next] == number) out.append(line);
    // The view points into text, so a line stopping short of text's end had a line end; a last
    // line without one gains none.
    const bool ended = line.data() + line.size() < text.data() + text.size();
    if (ended) out.push_back('\n');
  }
  return out;
}

}  // namespace core
