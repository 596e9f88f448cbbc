#pragma once
// Standard Base64 (RFC 4648: the alphabet with "+" and "/", "=" padding),
// without line breaks, as the report embeds its figure.

#include <cstddef>
#include <string>

namespace core {

std::string base64_encode(const unsigned char* bytes, std::size_t n);

}  // namespace core
