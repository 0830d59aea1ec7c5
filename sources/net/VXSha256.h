#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Vantrel {

// SHA-256 of a byte string as 64 lower-case hexadecimal digits. The URL
// cache names its files by it, so that a file name reveals nothing of the
// URL and every key maps to a fixed-length, filesystem-safe name.
std::string sha256Hex(const void* data, size_t size);
inline std::string sha256Hex(const std::string& text) { return sha256Hex(text.data(), text.size()); }

}  // namespace Vantrel
