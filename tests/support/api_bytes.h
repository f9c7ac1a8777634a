// Big-endian integers to and from byte strings, for tests and test peers
// that write or read wire frames by hand.  Reads past the end give 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace apibytes {

inline std::string be32(uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
inline std::string be16(uint16_t v) { return std::string{char(v >> 8), char(v)}; }
inline uint32_t rd32(const std::string& s, size_t at) {
    if (at + 4 > s.size()) return 0;
    return (uint32_t)(uint8_t)s[at] << 24 | (uint32_t)(uint8_t)s[at + 1] << 16 | (uint32_t)(uint8_t)s[at + 2] << 8 |
           (uint8_t)s[at + 3];
}
inline uint16_t rd16(const std::string& s, size_t at) {
    return at + 2 > s.size() ? 0 : (uint16_t)((uint8_t)s[at] << 8 | (uint8_t)s[at + 1]);
}

}  // namespace apibytes
