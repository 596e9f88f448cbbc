/*
 * Cuts text into lines and rebuilds it with unwanted lines blanked. keep_lines numbers the views
 * of split_lines from 1, so both agree on what a line is.
 */
#include "core/textlines.hpp"

namespace core {

// The views point into the caller's bytes, which must outlive them.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  const std::size_t size = text.size();
  while (start < size) {
    std::size_t end = start;
    while (end < size && text[end] != '\n' && text[end] != '\r') ++end;
    lines.push_back(text.substr(start, end - start));
    if (end == size) break;
    // CR LF counts as one end: in "a\r\nb" the end is at 1 and the next line starts at 3.
    start = end + ((text[end] == '\r' && end + 1 < size && text[end + 1] == '\n') ? 2 : 1);
  }
  return lines;
}

std::string keep_lines(std::string_view text, const std::vector<std::size_t>& keep) {
  const std::vector<std::string_view> lines = split_lines(text);
  const bool ends_with_line_end = !text.empty() && (text.back() == '\n' || text.back() == '\r');
  std::string out;
  out.reserve(text.size());
  std::size_t next = 0;  // position in keep of the next line to keep
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t line = i + 1;
    while (next < keep.size() && keep[next] < line) ++next;
    if (next < keep.size() && keep[next] == line) out.append(lines[i]);
    // The last line gets an LF only if the text ended with a line end, which keeps the line count.
    if (line < lines.size() || ends_with_line_end) out.push_back('\n');
  }
  return out;
}

}  // namespace core
