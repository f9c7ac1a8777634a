// Helpers shared by the cipher tests: hex conversion, the fixed random
// source that make_vectors.py mirrors, and the frozen vector records.
#ifndef LW_TESTS_CIPHER_UTIL_H
#define LW_TESTS_CIPHER_UTIL_H

#include "cipher/cipher.h"

#include <string>
#include <vector>

typedef std::vector<unsigned char> Bytes;

inline Bytes from_hex(const std::string &h)
{
    Bytes out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back((unsigned char)std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

inline std::string to_hex(const unsigned char *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

inline std::string to_hex(const Bytes &b) { return to_hex(b.data(), b.size()); }

// data bytes of the frozen vectors
inline Bytes data_of(int n)
{
    Bytes b((size_t)n);
    for (int i = 0; i < n; ++i)
        b[(size_t)i] = (unsigned char)((i * 7 + 1) & 0xff);
    return b;
}

// Installs byte k = (k * 37 + 11) & 0xff, k counting from 0, for its lifetime.
class FixedRandom {
public:
    FixedRandom() { ycipher_set_random_source(&FixedRandom::fill, this); }
    ~FixedRandom() { ycipher_set_random_source(nullptr, nullptr); }
    void restart() { k_ = 0; }
    unsigned long drawn() const { return k_; }

private:
    static void fill(void *ctx, void *buf, size_t len)
    {
        FixedRandom *self = static_cast<FixedRandom *>(ctx);
        unsigned char *p = static_cast<unsigned char *>(buf);
        for (size_t i = 0; i < len; ++i, ++self->k_)
            p[i] = (unsigned char)((self->k_ * 37 + 11) & 0xff);
    }
    unsigned long k_ = 0;
};

struct SaltedVec {
    int n;
    const char *cipher;
};

struct CbcVec {
    int bits;
    const char *key;
    int n;
    const char *cipher;
};

#endif
