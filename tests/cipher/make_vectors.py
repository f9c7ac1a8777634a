#!/usr/bin/env python3
"""Writes cipher_vectors.inc: frozen vectors for the cipher tests.

Independent of the module's code: TEA is computed here from its published
definition (16 and 13 rounds); every AES block comes from the openssl tool
(`openssl enc -aes-N-ecb -nopad` for the salted chain, one block per call,
and `openssl enc -aes-N-cbc -nopad -K <key> -iv <iv>` for the CBC mode with
its marked tail).  The fixed random source is byte k = (k * 37 + 11) & 0xff,
k counting from 0, as cipher_test_util.h installs it.  Data bytes are
(i * 7 + 1) & 0xff.  Run through make_vectors.sh.
"""
import re
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
HEADER = HERE.parent.parent / "src" / "cipher" / "cipher.h"
M32 = 0xFFFFFFFF
DELTA = 0x9E3779B9


def c_string_macro(name):
    text = HEADER.read_text()
    m = re.search(r'#define\s+%s\s+"([^"]*)"' % name, text)
    return m.group(1).encode("latin1").decode("unicode_escape").encode("latin1")


IV = c_string_macro("YAES_CBC_IV")
MARKER = c_string_macro("YAES_CBC_MARKER")
assert len(IV) == 16 and len(MARKER) == 5


class Source:
    def __init__(self):
        self.k = 0

    def take(self, n):
        out = bytes(((self.k + i) * 37 + 11) & 0xFF for i in range(n))
        self.k += n
        return out


def data(n):
    return bytes((i * 7 + 1) & 0xFF for i in range(n))


def words(b):
    return [int.from_bytes(b[i:i + 4], "big") for i in range(0, len(b), 4)]


def tea_enc(block, key, rounds):
    y, z = words(block)
    k0, k1, k2, k3 = words(key)
    s = 0
    for _ in range(rounds):
        s = (s + DELTA) & M32
        y = (y + ((((z << 4) & M32) + k0) ^ (z + s) ^ ((z >> 5) + k1))) & M32
        z = (z + ((((y << 4) & M32) + k2) ^ (y + s) ^ ((y >> 5) + k3))) & M32
    return y.to_bytes(4, "big") + z.to_bytes(4, "big")


def tea_dec(block, key, rounds):
    y, z = words(block)
    k0, k1, k2, k3 = words(key)
    s = (DELTA * rounds) & M32
    for _ in range(rounds):
        z = (z - ((((y << 4) & M32) + k2) ^ (y + s) ^ ((y >> 5) + k3))) & M32
        y = (y - ((((z << 4) & M32) + k0) ^ (z + s) ^ ((z >> 5) + k1))) & M32
        s = (s - DELTA) & M32
    return y.to_bytes(4, "big") + z.to_bytes(4, "big")


def openssl(args, inp):
    return subprocess.run(["openssl", "enc"] + args, input=inp, stdout=subprocess.PIPE, check=True).stdout


def aes_ecb(block, key):
    return openssl(["-aes-%d-ecb" % (len(key) * 8), "-nopad", "-K", key.hex()], block)


def xor(a, b):
    return bytes(x ^ y for x, y in zip(a, b))


def salted_encrypt(plain, B, enc, double):
    src = Source()
    n = len(plain)
    p = (B - (n + 10) % B) % B
    head = bytearray(src.take(3 + p))
    head[0] = (head[0] & (~(B - 1) & 0xFF)) | p
    stream = bytes(head) + plain + bytes(7)
    assert len(stream) % B == 0
    c_prev = x_prev = bytes(B)
    out = b""
    for i in range(0, len(stream), B):
        x = xor(stream[i:i + B], c_prev)
        c = enc(x)
        if double:
            c = xor(c, x_prev)
        out += c
        c_prev, x_prev = c, x
    return out


def method3_encrypt(plain, key):
    src = Source()
    n = len(plain)
    r = n % 16
    t = 16 if r <= 10 else 32
    c = t - r
    stream = plain + src.take(t - 6 - r) + MARKER + bytes([c])
    assert len(stream) == n + c
    cipher = openssl(["-aes-%d-cbc" % (len(key) * 8), "-nopad", "-K", key.hex(), "-iv", IV.hex()], stream)
    back = openssl(["-d", "-aes-%d-cbc" % (len(key) * 8), "-nopad", "-K", key.hex(), "-iv", IV.hex()], cipher)
    assert back == stream
    return cipher


def md5(b):
    return subprocess.run(["md5sum"], input=b, stdout=subprocess.PIPE, check=True).stdout.split()[0].decode()


TEA_KEY = bytes.fromhex("00112233445566778899aabbccddeeff")
AES_KEYS = {
    128: bytes.fromhex("2b7e151628aed2a6abf7158809cf4f3c"),
    192: bytes.fromhex("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b"),
    256: bytes.fromhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"),
}


def main():
    out = ["// Made by make_vectors.sh (make_vectors.py, openssl, md5sum); do not edit.",
           '#define VEC_IV "%s"' % IV.hex(),
           '#define VEC_MARKER "%s"' % MARKER.hex(),
           '#define VEC_TEA_KEY "%s"' % TEA_KEY.hex()]

    blk = bytes.fromhex("0123456789abcdef")
    out.append("// { plain, 16-round cipher, 13-round cipher } under VEC_TEA_KEY")
    out.append("static const char *const kTeaBlockVec[][3] = {")
    for plain in (blk, bytes(8), bytes.fromhex("ffffffffffffffff")):
        e16, e13 = tea_enc(plain, TEA_KEY, 16), tea_enc(plain, TEA_KEY, 13)
        assert tea_dec(e16, TEA_KEY, 16) == plain and tea_dec(e13, TEA_KEY, 13) == plain
        out.append('    {"%s", "%s", "%s"},' % (plain.hex(), e16.hex(), e13.hex()))
    out.append("};")

    def tea16(x):
        return tea_enc(x, TEA_KEY, 16)

    for name, double in (("kTeaSaltedVec", True), ("kTeaSaltedCbcVec", False)):
        out.append("// { n, cipher of data(n) } under VEC_TEA_KEY, fixed source")
        out.append("static const SaltedVec %s[] = {" % name)
        for n in (0, 1, 6, 7, 15, 33):
            out.append('    {%d, "%s"},' % (n, salted_encrypt(data(n), 8, tea16, double).hex()))
        out.append("};")

    # ytea13_salted_decrypt fixture: key from the MD5 derivation
    b1, b2, v = 0x12, 0x34, 0x01020304
    k16 = bytes(range(0xA0, 0xB0))
    d1 = bytes.fromhex(md5(bytes([b1]) + v.to_bytes(4, "big")))
    d2 = bytes.fromhex(md5(bytes([b2]) + v.to_bytes(4, "big")))
    key13 = xor(bytes.fromhex(md5(d1 + d2)), k16)
    plain13 = data(29)
    c13 = salted_encrypt(plain13, 8, lambda x: tea_enc(x, key13, 13), True)
    out.append("// ytea13_salted_decrypt(b1 = 0x12, b2 = 0x34, v = 0x01020304, k16 = a0..af) of data(29)")
    out.append('static const char kTea13Cipher[] = "%s";' % c13.hex())

    out.append("// { n, cipher of data(n) } salted AES-128 under 2b7e...3c, fixed source; each")
    out.append("// block E() is openssl enc -aes-128-ecb -nopad -K <key>")
    out.append("static const SaltedVec kAesSaltedVec[] = {")
    for n in (0, 6, 7, 22, 23, 40):
        c = salted_encrypt(data(n), 16, lambda x: aes_ecb(x, AES_KEYS[128]), True)
        out.append('    {%d, "%s"},' % (n, c.hex()))
    out.append("};")

    out.append("// { key bits, key, n, cipher } where cipher is the output of")
    out.append("//   openssl enc -aes-<bits>-cbc -nopad -K <key> -iv <VEC_IV>")
    out.append("// over data(n), the fixed source's bytes up to offset t - 7 of the tail, the")
    out.append("// marker VEC_MARKER and the pad count (checked back with openssl enc -d)")
    out.append("static const CbcVec kCbcVec[] = {")
    for bits, key in AES_KEYS.items():
        for n in (1, 10, 11, 16, 26, 27, 40):
            out.append('    {%d, "%s", %d, "%s"},' % (bits, key.hex(), n, method3_encrypt(data(n), key).hex()))
    out.append("};")
    (HERE / "cipher_vectors.inc").write_text("\n".join(out) + "\n")


if __name__ == "__main__":
    sys.exit(main())
