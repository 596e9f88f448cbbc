#include "core/textlines.hpp"

namespace core {

std::string keep_lines(std::string_view text, const std::vector<std::size_t>& keep) {
  std::string out;
  out.reserve(text.size());
  std::size_t line = 1;
  std::size_t next = 0;  // position in keep of the next line to keep
  std::size_t start = 0;
  const std::size_t size = text.size();
  while (start < size) {
    std::size_t end = start;
    while (end < size && text[end] != '\n' && text[end] != '\r') ++end;
    while (next < keep.size() && keep[next] < line) ++next;
    if (next < keep.size() && keep[next] == line) out.append(text.substr(start, end - start));
    if (end == size) break;
    out.push_back('\n');
    start = end + ((text[end] == '\r' && end + 1 < size && text[end + 1] == '\n') ? 2 : 1);
    ++line;
  }
  return out;
}

}  // namespace core
