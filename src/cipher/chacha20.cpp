// ChaCha20 block function with SSE2: the four rows of a block's state are
// four vectors, the diagonal round is a lane rotation of rows b, c and d.
// Several blocks go through the rounds side by side, so that their
// dependency chains overlap.
#include "chacha20.h"

#include <emmintrin.h>

namespace lw_cipher {

namespace {

// Produces ChaCha20 keystream by holding each 4x4 word state as row vectors, so one vector
// operation works on four columns at once. chacha20_blocks cuts the request into batches of four
// and then singles. Each batch goes to blocks, which builds the states, alternates quarter_rounds
// with shuffle_rows for twenty rounds and adds the starting state back. Nothing is kept between
// calls, so the caller must advance the counter itself.
template <int N>
inline __m128i rotl(__m128i x)
{
    return _mm_or_si128(_mm_slli_epi32(x, N), _mm_srli_epi32(x, 32 - N));
}

template <int K>
inline void quarter_rounds(__m128i *a, __m128i *b, __m128i *c, __m128i *d)
{
    for (int j = 0; j < K; ++j)
        a[j] = _mm_add_epi32(a[j], b[j]), d[j] = rotl<16>(_mm_xor_si128(d[j], a[j]));
    for (int j = 0; j < K; ++j)
        c[j] = _mm_add_epi32(c[j], d[j]), b[j] = rotl<12>(_mm_xor_si128(b[j], c[j]));
    for (int j = 0; j < K; ++j)
        a[j] = _mm_add_epi32(a[j], b[j]), d[j] = rotl<8>(_mm_xor_si128(d[j], a[j]));
    for (int j = 0; j < K; ++j)
        c[j] = _mm_add_epi32(c[j], d[j]), b[j] = rotl<7>(_mm_xor_si128(b[j], c[j]));
}

template <int S>
inline void shuffle_rows(__m128i *r, int k)
{
    for (int j = 0; j < k; ++j)
        r[j] = _mm_shuffle_epi32(r[j], S);
}

// Writes 64 * K bytes to out, which needs no alignment because loads and stores are the unaligned
// forms.
template <int K>
void blocks(const uint32_t key[8], uint32_t counter, const uint32_t nonce[3], unsigned char *out)
{
    const __m128i a0 = _mm_set_epi32(0x6b206574, 0x79622d32, 0x3320646e, 0x61707865);
    const __m128i b0 = _mm_loadu_si128((const __m128i *)key);
    const __m128i c0 = _mm_loadu_si128((const __m128i *)(key + 4));
    __m128i a[K], b[K], c[K], d[K], d0[K];
    for (int j = 0; j < K; ++j) {
        // The counter sits in the lowest lane, and its unsigned sum wraps to 0 after 0xffffffff
        // without carrying into the nonce.
        d0[j] = _mm_set_epi32((int)nonce[2], (int)nonce[1], (int)nonce[0], (int)(counter + (uint32_t)j));
        a[j] = a0, b[j] = b0, c[j] = c0, d[j] = d0[j];
    }
    for (int i = 0; i < 10; ++i) {
        quarter_rounds<K>(a, b, c, d);  // columns
        // Turning b, c and d by one, two and three lanes lines up words 0, 5, 10 and 15 in lane 0,
        // so the same column code now works on diagonals.
        shuffle_rows<_MM_SHUFFLE(0, 3, 2, 1)>(b, K);
        shuffle_rows<_MM_SHUFFLE(1, 0, 3, 2)>(c, K);
        shuffle_rows<_MM_SHUFFLE(2, 1, 0, 3)>(d, K);
        quarter_rounds<K>(a, b, c, d);  // diagonals
        // The opposite turns restore column order; the next round and the final addition both rely
        // on it.
        shuffle_rows<_MM_SHUFFLE(2, 1, 0, 3)>(b, K);
        shuffle_rows<_MM_SHUFFLE(1, 0, 3, 2)>(c, K);
        shuffle_rows<_MM_SHUFFLE(0, 3, 2, 1)>(d, K);
    }
    for (int j = 0; j < K; ++j) {
        unsigned char *o = out + 64 * j;
        _mm_storeu_si128((__m128i *)o, _mm_add_epi32(a[j], a0));
        _mm_storeu_si128((__m128i *)(o + 16), _mm_add_epi32(b[j], b0));
        _mm_storeu_si128((__m128i *)(o + 32), _mm_add_epi32(c[j], c0));
        _mm_storeu_si128((__m128i *)(o + 48), _mm_add_epi32(d[j], d0[j]));
    }
}

}  // namespace

void chacha20_blocks(const uint32_t key[8], uint32_t counter, const uint32_t nonce[3], unsigned char *out,
                     int count)
{
    // A count of 6 makes one call for four blocks and two for one; zero or a negative count writes
    // nothing.
    for (; count >= 4; count -= 4, counter += 4, out += 256)
        blocks<4>(key, counter, nonce, out);
    for (; count > 0; --count, ++counter, out += 64)
        blocks<1>(key, counter, nonce, out);
}

}  // namespace lw_cipher
