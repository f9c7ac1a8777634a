// QoS datagrams written and read byte by byte (big-endian integers, strings
// as a 4-byte length counting the terminator, then the bytes and the NUL),
// independently of the client's packer.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qoswire {

struct Bytes {
    std::vector<uint8_t> b;
    Bytes& u8(uint8_t v) { b.push_back(v); return *this; }
    Bytes& u16(uint16_t v) { return u8(uint8_t(v >> 8)).u8(uint8_t(v)); }
    Bytes& u32(uint32_t v) { return u16(uint16_t(v >> 16)).u16(uint16_t(v)); }
    Bytes& str(const std::string& s) {
        u32(uint32_t(s.size() + 1));
        b.insert(b.end(), s.begin(), s.end());
        return u8(0);
    }
    Bytes& raw(const std::vector<uint8_t>& v) { b.insert(b.end(), v.begin(), v.end()); return *this; }
};

enum : uint16_t { kMagic = 30066, kProbeReq = 1, kProbeRes = 2, kGetReq = 3, kGetRes = 4, kRep = 5 };

// a whole message: the 16-byte head (HeadLen 16, protocol version 10) and the body
inline std::vector<uint8_t> message(uint16_t cmd, uint32_t seq, const std::vector<uint8_t>& body,
                                    uint16_t magic = kMagic) {
    Bytes m;
    m.u16(magic).u16(16).u16(uint16_t(body.size())).u16(cmd).u32(10).u32(seq).raw(body);
    return m.b;
}

inline uint16_t get16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

inline std::string hex(const uint8_t* p, size_t n) {
    std::string s;
    char t[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(t, sizeof t, "%02x", p[i]);
        s += t;
    }
    return s;
}
inline std::string hex(const std::vector<uint8_t>& v) { return hex(v.data(), v.size()); }

}  // namespace qoswire
