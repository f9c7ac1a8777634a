// Shared helpers of the PDU tests: byte strings, a fixed random source, and
// a client handle connected to a loopback peer.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../support/api_bytes.h"
#include "cipher/cipher.h"
#include "scripted_peer.h"
#include "ycltapi/ywzapi_msg.h"
#include "ydr/ydr.h"

namespace pdutest {

using apibytes::be16;
using apibytes::be32;
using apibytes::rd16;
using apibytes::rd32;

// Every random byte is `value` while an instance lives.
class FixedRandom {
  public:
    explicit FixedRandom(unsigned char value) : value_(value) { ycipher_set_random_source(&fill, this); }
    ~FixedRandom() { ycipher_set_random_source(nullptr, nullptr); }

  private:
    static void fill(void* ctx, void* buf, size_t len) {
        memset(buf, static_cast<FixedRandom*>(ctx)->value_, len);
    }
    unsigned char value_;
};

// A PDU written byte by byte: the base, the packed extension and the body.
inline std::string frame(int cmd, const std::string& ext, const std::string& body = "", int version = 14) {
    return std::string{char(0x55), char(version), char(cmd), 0} + be32(12 + (uint32_t)ext.size()) +
           be32((uint32_t)body.size()) + ext + body;
}

// Decryption by method with the cipher module (itself checked against
// independent vectors); "<bad>" when the bytes do not decrypt.
inline std::string open_body(int method, const std::string& c, const char key[16]) {
    std::vector<unsigned char> out(c.size() + 32);
    int len = (int)out.size();
    const unsigned char* in = (const unsigned char*)c.data();
    if (method == 2) {
        if (!ytea_salted_decrypt(in, (int)c.size(), (const unsigned char*)key, out.data(), &len)) return "<bad>";
    } else if (method == 3 || method == 4) {
        YAESKey k;
        yaes_set_key(&k, (const unsigned char*)key, 128);
        int r = method == 3 ? yaes_cbc_decrypt(in, (int)c.size(), &k, out.data(), &len)
                            : yaes_salted_decrypt(in, (int)c.size(), &k, out.data(), &len);
        if (r != 0) return "<bad>";
    } else {
        return c;
    }
    return std::string((char*)out.data(), len);
}

inline std::string seal_body(int method, const std::string& p, const char key[16]) {
    std::vector<unsigned char> out(p.size() + 64);
    int len = (int)out.size();
    const unsigned char* in = (const unsigned char*)p.data();
    if (method == 2) {
        ytea_salted_encrypt(in, (int)p.size(), (const unsigned char*)key, out.data(), &len);
    } else if (method == 3 || method == 4) {
        YAESKey k;
        yaes_set_key(&k, (const unsigned char*)key, 128);
        if (method == 3) yaes_cbc_encrypt(in, (int)p.size(), &k, out.data(), &len);
        else yaes_salted_encrypt(in, (int)p.size(), &k, out.data(), &len);
    } else {
        return p;
    }
    return std::string((char*)out.data(), len);
}

// The message meta of these tests: YPDUIdentInfo {Pos int32, Ident int8[16]}
// of the built-in metalib, 20 bytes in both forms.
inline YDRMeta* game_meta() { return ydr_get_meta_by_name(ywzapi_get_metalib(), "YPDUIdentInfo"); }

// A handle connected to a scripted loopback peer.
struct Conn {
    lwpeer::ScriptedPeer peer;
    HWZCLT h = nullptr;
    explicit Conn(std::vector<lwpeer::Step> script) : peer(std::move(script)) {
        std::string url = "127.0.0.1:" + std::to_string(peer.port());
        if (ywzapi_connect(url.c_str(), 2000, &h) >= 0) ywzapi_set_metas(h, game_meta(), game_meta());
    }
    ~Conn() { ywzapi_free(&h); }
    // Closes the client side and answers what the peer received.
    std::string close_and_take() {
        ywzapi_free(&h);
        peer.wait_done(3000);
        return peer.received();
    }
};

}  // namespace pdutest
