#include "core/quote.hpp"

namespace core {

std::string capped(std::string_view utf8) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    // Each character begins with a byte that is not a continuation byte.
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) continue;
    if (characters == kQuoteLimit) return std::string(utf8.substr(0, i)).append(kQuoteEllipsis);
    ++characters;
  }
  return std::string(utf8);
}

}  // namespace core
