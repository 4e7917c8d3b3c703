/*
 * Computes MD5, SHA-1, SHA-2 and HMAC digests and exposes them to the engine as the builtins md5,
 * sha1, sha2 and hmac. A table of function pointers gives each algorithm the same life cycle over
 * a caller-owned HashState: init, any number of updates, one finish, output, wipe. All algorithms
 * share that state layout, so the 32-bit ones keep their words in the 64-bit slots of h and
 * truncate when they load and store them. The builtins first take their named arguments off the
 * stack, then check the positional count, feed in the argument's bytes or the contents of a file
 * descriptor, and push the result as text or a uint8 row. computeDigest and computeHmac run the
 * same cycle on plain memory and write raw digest bytes.
 */
#include "builtins/io/digest.h"

#include <cstring>

#include "builtins/io/base64.h"
#include "builtins/io/fd.h"

namespace zem {

namespace {

// The rotation helpers need 0 < n < word size: with n == 0 the second shift would be by the full
// width, which is undefined in C++. The rotation counts used below all lie in that range.
uint32_t rotl32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
uint32_t rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
uint64_t rotr64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Assembling words byte by byte makes the result independent of host byte order and of the
// alignment of p. The bytes 01 02 03 04 give 0x04030201 here and 0x01020304 in loadBe32. The cast
// before each shift keeps a byte of 0x80 or more from being shifted into the sign bit of an int.
uint32_t loadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint32_t loadBe32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
uint64_t loadBe64(const uint8_t* p) {
    return (uint64_t(loadBe32(p)) << 32) | loadBe32(p + 4);
}
void storeBe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}
void storeLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void storeBe64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (56 - 8 * i));
}

// ---------------------------------------------------------------------------
// Block transforms

void md5Block(HashState* s, const uint8_t* block) {
    // K and R are indexed by the step number i, so their order matters as much as their values; a
    // single changed entry alters the digests.
    static constexpr uint32_t K[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
        0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
        0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
        0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
        0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
        0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
        0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
        0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
        0xeb86d391};
    static constexpr int R[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                  5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                  4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                  6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) m[i] = loadLe32(block + 4 * i);
    uint32_t a = uint32_t(s->h[0]), b = uint32_t(s->h[1]), c = uint32_t(s->h[2]),
             d = uint32_t(s->h[3]);
    // Each of the four 16-step rounds mixes with its own function f and reads all 16 message words
    // once, in an order set by g. In the second round, i = 16, 17, 18 give g = 1, 6, 11; the third
    // starts at g = 5 and the fourth at g = 0.
    for (int i = 0; i < 64; ++i) {
        uint32_t f = 0;
        int g = 0;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // The old d has to be saved before the registers shift, since it becomes the new a. The
        // new b is computed last from the old b and the old a, so a must not be overwritten
        // earlier.
        const uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl32(a + f + K[i] + m[g], R[i]);
        a = t;
    }
    // The block's result is added to the previous chaining value modulo 2^32. The cast drops the
    // carry that the 64-bit slot of h would otherwise keep.
    s->h[0] = uint32_t(s->h[0] + a);
    s->h[1] = uint32_t(s->h[1] + b);
    s->h[2] = uint32_t(s->h[2] + c);
    s->h[3] = uint32_t(s->h[3] + d);
}

void sha1Block(HashState* s, const uint8_t* block) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = loadBe32(block + 4 * i);
    // Expands the 16 message words to 80, one per step. Each new word depends on words at most 16
    // places back, so a single forward pass is enough.
    for (int i = 16; i < 80; ++i) w[i] = rotl32(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = uint32_t(s->h[0]), b = uint32_t(s->h[1]), c = uint32_t(s->h[2]),
             d = uint32_t(s->h[3]), e = uint32_t(s->h[4]);
    for (int i = 0; i < 80; ++i) {
        uint32_t f = 0, k = 0;
        // The f of steps 0 to 19 picks c or d bit by bit according to b, that of steps 40 to 59
        // takes the majority of the three, and the other two ranges use plain parity and differ
        // only in k.
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5a827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ed9eba1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8f1bbcdc;
        } else {
            f = b ^ c ^ d;
            k = 0xca62c1d6;
        }
        const uint32_t t = rotl32(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotl32(b, 30);
        b = a;
        a = t;
    }
    s->h[0] = uint32_t(s->h[0] + a);
    s->h[1] = uint32_t(s->h[1] + b);
    s->h[2] = uint32_t(s->h[2] + c);
    s->h[3] = uint32_t(s->h[3] + d);
    s->h[4] = uint32_t(s->h[4] + e);
}

// Also serves SHA-224, which differs only in its initial words and in how many words are output.
void sha256Block(HashState* s, const uint8_t* block) {
    static constexpr uint32_t K[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = loadBe32(block + 4 * i);
    // Extends the 16 message words to one per round. The last term of s0 and of s1 is a plain
    // shift, not a rotation, so bits fall off the end there.
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = rotr32(w[i - 15], 7) ^ rotr32(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = rotr32(w[i - 2], 17) ^ rotr32(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // v[0] to v[7] are the working variables called a to h in the SHA-2 standard.
    uint32_t v[8];
    for (int i = 0; i < 8; ++i) v[i] = uint32_t(s->h[i]);
    for (int i = 0; i < 64; ++i) {
        const uint32_t S1 = rotr32(v[4], 6) ^ rotr32(v[4], 11) ^ rotr32(v[4], 25);
        const uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
        const uint32_t t1 = v[7] + S1 + ch + K[i] + w[i];
        const uint32_t S0 = rotr32(v[0], 2) ^ rotr32(v[0], 13) ^ rotr32(v[0], 22);
        const uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
        const uint32_t t2 = S0 + maj;
        // t1 and t2 are already computed from the old values, so the registers can move up by one,
        // from the highest index down. Reversing the order would copy one value through the whole
        // array.
        v[7] = v[6];
        v[6] = v[5];
        v[5] = v[4];
        v[4] = v[3] + t1;
        v[3] = v[2];
        v[2] = v[1];
        v[1] = v[0];
        v[0] = t1 + t2;
    }
    for (int i = 0; i < 8; ++i) s->h[i] = uint32_t(s->h[i] + v[i]);
}

// Same structure as sha256Block with 64-bit words, 128-byte blocks, 80 rounds and different
// rotation counts. SHA-384 uses it too.
void sha512Block(HashState* s, const uint8_t* block) {
    static constexpr uint64_t K[80] = {
        0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
        0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
        0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
        0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
        0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
        0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
        0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
        0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
        0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
        0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
        0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
        0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
        0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
        0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
        0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
        0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
        0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
        0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
        0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
        0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};
    uint64_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = loadBe64(block + 8 * i);
    for (int i = 16; i < 80; ++i) {
        const uint64_t s0 = rotr64(w[i - 15], 1) ^ rotr64(w[i - 15], 8) ^ (w[i - 15] >> 7);
        const uint64_t s1 = rotr64(w[i - 2], 19) ^ rotr64(w[i - 2], 61) ^ (w[i - 2] >> 6);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint64_t v[8];
    for (int i = 0; i < 8; ++i) v[i] = s->h[i];
    for (int i = 0; i < 80; ++i) {
        const uint64_t S1 = rotr64(v[4], 14) ^ rotr64(v[4], 18) ^ rotr64(v[4], 41);
        const uint64_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
        const uint64_t t1 = v[7] + S1 + ch + K[i] + w[i];
        const uint64_t S0 = rotr64(v[0], 28) ^ rotr64(v[0], 34) ^ rotr64(v[0], 39);
        const uint64_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
        const uint64_t t2 = S0 + maj;
        v[7] = v[6];
        v[6] = v[5];
        v[5] = v[4];
        v[4] = v[3] + t1;
        v[3] = v[2];
        v[2] = v[1];
        v[1] = v[0];
        v[0] = t1 + t2;
    }
    // No truncation is needed here, unlike in the 32-bit transforms: the sum wraps modulo 2^64,
    // which is the word size of SHA-512.
    for (int i = 0; i < 8; ++i) s->h[i] += v[i];
}

// ---------------------------------------------------------------------------
// Streaming: whole blocks straight from the caller's data, only a partial
// block goes through the state's buffer.

template <int kBlock, void (*kTransform)(HashState*, const uint8_t*)>
void updateBlocks(HashState* s, const uint8_t* bytes, int64_t count) {
    if (count <= 0) return;
    // The total length is a 128-bit byte count in two words. An unsigned sum smaller than its old
    // value means the low word wrapped, so one is carried into the high word.
    const uint64_t before = s->lengthLow;
    s->lengthLow += uint64_t(count);
    if (s->lengthLow < before) ++s->lengthHigh;
    if (s->fill > 0) {
        const int64_t take = count < kBlock - s->fill ? count : kBlock - s->fill;
        std::memcpy(s->buffer + s->fill, bytes, size_t(take));
        s->fill += take;
        bytes += take;
        count -= take;
        // The new data did not fill the block, so all of it is now buffered and there is nothing
        // left to transform.
        if (s->fill < kBlock) return;
        kTransform(s, s->buffer);
        s->fill = 0;
    }
    while (count >= kBlock) {
        kTransform(s, bytes);
        bytes += kBlock;
        count -= kBlock;
    }
    if (count > 0) {
        std::memcpy(s->buffer, bytes, size_t(count));
        s->fill = count;
    }
}

// Padding: 0x80, zeros, then the message length in bits in lengthBytes
// bytes (big- or little-endian) at the end of the last block.
template <int kBlock, void (*kTransform)(HashState*, const uint8_t*)>
void finishBlocks(HashState* s, int lengthBytes, bool bigEndian) {
    // Turns the byte count into a 128-bit count of bits. The three bits shifted out of the low
    // word move into the high one: 2^61 bytes become bitsLow = 0 and bitsHigh = 1.
    const uint64_t bitsLow = s->lengthLow << 3;
    const uint64_t bitsHigh = (s->lengthHigh << 3) | (s->lengthLow >> 61);
    // The marker byte fits without a check because fill is below kBlock on entry. It is written
    // even when the message ends on a block boundary, which then yields one more block consisting
    // of padding only.
    s->buffer[s->fill++] = 0x80;
    // When the length field no longer fits behind the marker, this block is zero-filled and
    // transformed, and the length goes into another one. With 64-byte blocks and an 8-byte length,
    // a 55-byte message gives fill = 56 and needs one block, while 56 bytes give fill = 57 and
    // need two.
    if (s->fill > kBlock - lengthBytes) {
        std::memset(s->buffer + s->fill, 0, size_t(kBlock - s->fill));
        kTransform(s, s->buffer);
        s->fill = 0;
    }
    std::memset(s->buffer + s->fill, 0, size_t(kBlock - s->fill));
    uint8_t* tail = s->buffer + kBlock - lengthBytes;
    if (bigEndian) {
        // An 8-byte field holds just the low word, so longer messages count modulo 2^64 bits. For
        // a 16-byte field the high word goes first and the low word lands at tail + 8.
        if (lengthBytes == 16) storeBe64(tail, bitsHigh);
        storeBe64(tail + lengthBytes - 8, bitsLow);
    } else {
        for (int i = 0; i < 8; ++i) tail[i] = uint8_t(bitsLow >> (8 * i));
    }
    kTransform(s, s->buffer);
    s->fill = 0;
}

// Zeroes the whole state, including the h slots an algorithm does not use, so the init functions
// must call it before they set their initial words.
void resetCounters(HashState* s) {
    std::memset(s, 0, sizeof *s);
}

void md5Init(HashState* s) {
    resetCounters(s);
    s->h[0] = 0x67452301;
    s->h[1] = 0xefcdab89;
    s->h[2] = 0x98badcfe;
    s->h[3] = 0x10325476;
}
void sha1Init(HashState* s) {
    resetCounters(s);
    s->h[0] = 0x67452301;
    s->h[1] = 0xefcdab89;
    s->h[2] = 0x98badcfe;
    s->h[3] = 0x10325476;
    s->h[4] = 0xc3d2e1f0;
}
void sha256Init(HashState* s) {
    static constexpr uint32_t H[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    resetCounters(s);
    for (int i = 0; i < 8; ++i) s->h[i] = H[i];
}
void sha224Init(HashState* s) {
    static constexpr uint32_t H[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                      0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
    resetCounters(s);
    for (int i = 0; i < 8; ++i) s->h[i] = H[i];
}
void sha512Init(HashState* s) {
    static constexpr uint64_t H[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                      0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                      0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
    resetCounters(s);
    for (int i = 0; i < 8; ++i) s->h[i] = H[i];
}
void sha384Init(HashState* s) {
    static constexpr uint64_t H[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                                      0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                                      0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
    resetCounters(s);
    for (int i = 0; i < 8; ++i) s->h[i] = H[i];
}

// The template arguments have to match those used for update in kMethods. MD5 is the one algorithm
// here with a little-endian length; the SHA-512 family uses a 16-byte length field.
void md5Finish(HashState* s) { finishBlocks<64, md5Block>(s, 8, false); }
void sha1Finish(HashState* s) { finishBlocks<64, sha1Block>(s, 8, true); }
void sha256Finish(HashState* s) { finishBlocks<64, sha256Block>(s, 8, true); }
void sha512Finish(HashState* s) { finishBlocks<128, sha512Block>(s, 16, true); }

void md5Output(const HashState* s, uint8_t* out) {
    for (int i = 0; i < 4; ++i) storeLe32(out + 4 * i, uint32_t(s->h[i]));
}
void sha1Output(const HashState* s, uint8_t* out) {
    for (int i = 0; i < 5; ++i) storeBe32(out + 4 * i, uint32_t(s->h[i]));
}
void sha256Output(const HashState* s, uint8_t* out) {
    for (int i = 0; i < 8; ++i) storeBe32(out + 4 * i, uint32_t(s->h[i]));
}
// A shortened digest is the full state with its last words left out: 7 of 8 words give 28 bytes
// here, and sha384Output writes 6 of 8, which is 48 bytes.
void sha224Output(const HashState* s, uint8_t* out) {
    for (int i = 0; i < 7; ++i) storeBe32(out + 4 * i, uint32_t(s->h[i]));
}
void sha512Output(const HashState* s, uint8_t* out) {
    for (int i = 0; i < 8; ++i) storeBe64(out + 8 * i, s->h[i]);
}
void sha384Output(const HashState* s, uint8_t* out) {
    for (int i = 0; i < 6; ++i) storeBe64(out + 8 * i, s->h[i]);
}

// Writes through a volatile pointer so that the compiler cannot drop the stores as dead when the
// state goes out of scope right afterwards.
void wipeState(HashState* s) {
    volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(s);
    for (size_t i = 0; i < sizeof *s; ++i) p[i] = 0;
}

// Each row holds the block size, the digest size and then the functions in the order they are
// called. The row order is a contract: hashMethod indexes by it, and kNames in hmacBuiltin lists
// the names in the same order. A longer block or digest than 128 or 64 bytes would also need
// larger local buffers in computeHmac and the builtins.
const HashMethod kMethods[6] = {
    {64, 16, md5Init, updateBlocks<64, md5Block>, md5Finish, md5Output, wipeState},
    {64, 20, sha1Init, updateBlocks<64, sha1Block>, sha1Finish, sha1Output, wipeState},
    {64, 32, sha256Init, updateBlocks<64, sha256Block>, sha256Finish, sha256Output, wipeState},
    {64, 28, sha224Init, updateBlocks<64, sha256Block>, sha256Finish, sha224Output, wipeState},
    {128, 64, sha512Init, updateBlocks<128, sha512Block>, sha512Finish, sha512Output, wipeState},
    {128, 48, sha384Init, updateBlocks<128, sha512Block>, sha512Finish, sha384Output, wipeState},
};

}  // namespace

// Returns nullptr for an index outside the table; the bound has to follow the number of rows in
// kMethods.
const HashMethod* hashMethod(int index) {
    if (index < 0 || index > 5) return nullptr;
    return &kMethods[index];
}

// One-shot digest of a memory range. out must have room for the method's digestSize bytes, and it
// stays untouched when the index is out of range.
void computeDigest(int index, const uint8_t* bytes, int64_t count, uint8_t* out) {
    const HashMethod* m = hashMethod(index);
    if (m == nullptr) return;
    HashState s;
    m->init(&s);
    m->update(&s, bytes, count);
    m->finish(&s);
    m->output(&s, out);
    m->wipe(&s);
}

// Computes H((key ^ 0x5c) | H((key ^ 0x36) | message)), where | joins byte strings and the key is
// first brought to exactly one block. out receives digestSize bytes, and an invalid index leaves
// it untouched.
void computeHmac(int index, const uint8_t* key, int64_t keyLength, const uint8_t* message,
                 int64_t messageLength, uint8_t* out) {
    const HashMethod* m = hashMethod(index);
    if (m == nullptr) return;
    // Sized for the largest block and zero-filled, so a short key is already padded with zeros. A
    // key longer than the block is replaced by its digest; one of exactly blockSize bytes is used
    // as it is.
    uint8_t keyBlock[128] = {};
    if (keyLength > m->blockSize) {
        computeDigest(index, key, keyLength, keyBlock);
    } else if (keyLength > 0) {
        std::memcpy(keyBlock, key, size_t(keyLength));
    }
    uint8_t pad[128];
    uint8_t inner[64];
    HashState s;
    for (int i = 0; i < m->blockSize; ++i) pad[i] = uint8_t(keyBlock[i] ^ 0x36);
    m->init(&s);
    m->update(&s, pad, m->blockSize);
    m->update(&s, message, messageLength);
    m->finish(&s);
    m->output(&s, inner);
    for (int i = 0; i < m->blockSize; ++i) pad[i] = uint8_t(keyBlock[i] ^ 0x5c);
    // The same state is reused for the outer pass, so it must be initialised again; the inner
    // digest has already been copied out to inner.
    m->init(&s);
    m->update(&s, pad, m->blockSize);
    m->update(&s, inner, m->digestSize);
    m->finish(&s);
    m->output(&s, out);
    m->wipe(&s);
    std::memset(keyBlock, 0, sizeof keyBlock);
    std::memset(pad, 0, sizeof pad);
}

// Writes 2 * count characters, high nibble first and without a terminating zero, so 0xaf becomes
// "af". The caller has to keep track of the length.
void digestToHex(const uint8_t* bytes, int64_t count, char* out) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int64_t i = 0; i < count; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 15];
    }
}

namespace {

enum class OutputType { Hex, Base64, Uint8 };

// True when the char value at depth equals word (ASCII letters folded).
bool charArgEquals(EngineContext* ctx, int64_t depth, const char* word) {
    uint16_t* chars = nullptr;
    int64_t length = 0;
    if (getWideString(ctx, depth, &chars, &length) != 0) return false;
    const int64_t n = int64_t(std::strlen(word));
    if (length != n) return false;
    for (int64_t i = 0; i < n; ++i) {
        uint16_t c = 0;
        std::memcpy(&c, chars + i, 2);
        if (c >= 'A' && c <= 'Z') c = uint16_t(c + 32);
        if (c != uint16_t(uint8_t(word[i]))) return false;
    }
    return true;
}

// Takes the named argument `type` out when present.
int takeTypeArg(EngineContext* ctx, int64_t* nargin, OutputType* type) {
    *type = OutputType::Hex;
    // An id of 0 or a negative depth means the argument was not given, which is no error: type
    // keeps its default of Hex.
    const int64_t id = findName(ctx, "type", 4);
    if (id == 0) return 0;
    const int64_t depth = findNamedArg(ctx, *nargin, id);
    if (depth < 0) return 0;
    if (!isChar(ctx, depth)) return kErrWrongType;
    if (charArgEquals(ctx, depth, "hex")) {
        *type = OutputType::Hex;
    } else if (charArgEquals(ctx, depth, "base64")) {
        *type = OutputType::Base64;
    } else if (charArgEquals(ctx, depth, "uint8")) {
        *type = OutputType::Uint8;
    } else {
        return kErrUnknownOpt;
    }
    // Name and value take two stack entries, and both count in nargin. Removing them leaves the
    // positional arguments at the depths the callers expect; with one data argument and type
    // given, nargin goes from 3 to 1.
    dropValues(ctx, depth, 2);
    *nargin -= 2;
    return 0;
}

// Pushes the digest in the chosen form.
int pushDigest(EngineContext* ctx, const uint8_t* digest, int64_t size, OutputType type) {
    if (type == OutputType::Uint8) {
        const int64_t dims[2] = {1, size};
        void* data = nullptr;
        if (int rc = pushIntegerArray(ctx, 2, dims, 1, 1, &data)) return rc;
        std::memcpy(data, digest, size_t(size));
        return 0;
    }
    // The largest digest has 64 bytes and becomes 128 hex digits, so the buffer is big enough for
    // every method in the table.
    char text[200];
    int64_t length = 0;
    if (type == OutputType::Hex) {
        digestToHex(digest, size, text);
        length = 2 * size;
    } else if (!encodeBase64(digest, size, text, int64_t(sizeof text), &length)) {
        return kErrDataOverflow;
    }
    uint16_t* chars = nullptr;
    if (int rc = pushCharRow(ctx, length, &chars)) return rc;
    for (int64_t i = 0; i < length; ++i) {
        // Widens each character to the 16-bit units of an engine char array, going through uint8_t
        // so that a signed char is not sign-extended.
        const uint16_t c = uint8_t(text[i]);
        std::memcpy(chars + i, &c, 2);
    }
    return 0;
}

// Checks the kind flags in the first descriptor word before comparing the third, which is taken as
// the kind just for typed values.
bool isTypedKind(EngineContext* ctx, int64_t depth, Word kind) {
    const Word* d = descriptorAt(ctx, depth);
    return (d[0] & kKindFlagMask) == kFlagTyped && d[2] == kind;
}

// Digests the file descriptor from its position to its end, reading into the
// free data stack.
int digestDescriptor(EngineContext* ctx, int64_t fd, const HashMethod* m, HashState* s) {
    ioControlFd(ctx, fd, 7, 0, nullptr, nullptr);
    for (;;) {
        int64_t room = 0;
        Word* area = nullptr;
        // Nothing is pushed while reading, so each pass can use the same free area again. The
        // bytes must be passed to update before the next read overwrites them.
        getFreeDataSpace(ctx, &room, &area);
        room -= 8;  // the word a push always keeps free
        if (room < 1) return kErrStackOverflow;
        int64_t count = 0;
        const int rc = readFromFd(ctx, fd, reinterpret_cast<char*>(area), room, 0, &count);
        // End of file is not treated as a failure, because that read may still have delivered
        // bytes. They are digested below before the loop ends.
        if (rc != 0 && rc != kErrEof) return rc;
        if (count > room) count = room;
        if (count > 0) m->update(s, reinterpret_cast<const uint8_t*>(area), count);
        // A read that delivers nothing ends the data as end of file does, so
        // a hook that never reports the end cannot keep the loop running.
        if (rc == kErrEof || count <= 0) return 0;
        // Asked once per chunk, so a long or endless stream can be interrupted. The caller then
        // wipes the partly filled state.
        if (ctx->abortCallback != nullptr && ctx->abortCallback(ctx, ctx->abortData)) {
            return kErrHalted;
        }
    }
}

}  // namespace

// Serves md5, sha1 and sha2; data is the selector character registered in appendDigestBuiltins.
// The argument is either data to digest or a scalar naming a file descriptor to read. It is popped
// only after success, so errors found before that leave it on the stack.
int digestBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data) {
    (void)nargout;
    if (nargin < 0) return kErrIllegal;
    int index = 0;
    if (data == '5') index = kHashMd5;
    else if (data == '1') index = kHashSha1;
    else if (data == '2') index = kHashSha256;
    else return kErrIllegal;

    OutputType type = OutputType::Hex;
    if (int rc = takeTypeArg(ctx, &nargin, &type)) return rc;
    // Only sha2 accepts variant; without it the method stays SHA-256. For md5 and sha1 the
    // argument is not taken here and is rejected below as unknown.
    if (data == '2') {
        const int64_t id = findName(ctx, "variant", 7);
        if (id != 0 && findNamedArg(ctx, nargin, id) >= 0) {
            int64_t variant = 0;
            if (int rc = takeNamedIntegerArg(ctx, &nargin, id, 0, &variant)) return rc;
            if (variant == 224) index = kHashSha224;
            else if (variant == 256) index = kHashSha256;
            else if (variant == 384) index = kHashSha384;
            else if (variant == 512) index = kHashSha512;
            else return kErrUnknownOpt;
        }
    }
    // The known named arguments are gone by now, so any that remain are unknown. Testing this
    // before the counts matters, because leftover pairs are part of nargin and would be reported
    // as too many arguments.
    if (countNamedArgs(ctx, nargin) > 0 ||
        (nargin > 0 && descriptorAt(ctx, 0)[0] == kFlagNamedArg)) {
        return kErrUnknownNamedArg;
    }
    if (nargin > 1) return kErrTooManyArgin;
    if (nargin < 1) return kErrTooFewArgin;

    const HashMethod* m = hashMethod(index);
    HashState s;
    m->init(&s);
    if (isChar(ctx, 0) || isTypedKind(ctx, 0, kKindNumeric) || isTypedKind(ctx, 0, kKindLogical)) {
        const uint8_t* bytes = nullptr;
        int64_t count = 0;
        int rc = getByteArgument(ctx, 0, &bytes, &count);
        if (rc == kErrWrongType47) {
            // Typed double or single data: a scalar may still name a file.
            rc = 0;
            int64_t fd = 0;
            if (int r = getIntegerScalar(ctx, 0, 0, &fd)) return r;
            // Some of the stream may already have been absorbed when reading fails, so the state
            // is wiped on this path. The other error returns in this function happen before any
            // data reaches the state.
            if (int r = digestDescriptor(ctx, fd, m, &s)) {
                m->wipe(&s);
                return r;
            }
        } else if (rc != 0) {
            return rc;
        } else {
            m->update(&s, bytes, count);
        }
    } else if ((descriptorAt(ctx, 0)[0] & kKindFlagMask) == 0) {
        int64_t fd = 0;
        int64_t ndims = 0, count = 0;
        const int64_t* dims = nullptr;
        if (getDims(ctx, 0, &ndims, &dims, &count) != 0 || count != 1) return kErrWrongType;
        if (int rc = getIntegerScalar(ctx, 0, 0, &fd)) return rc;
        if (int rc = digestDescriptor(ctx, fd, m, &s)) {
            m->wipe(&s);
            return rc;
        }
    } else {
        return kErrWrongType;
    }
    m->finish(&s);
    uint8_t digest[64];
    m->output(&s, digest);
    m->wipe(&s);
    // The argument is released only now because the bytes to digest came from it. The result is
    // already in the local digest buffer, so it can be pushed in the argument's place.
    popValue(ctx);
    return pushDigest(ctx, digest, m->digestSize, type);
}

namespace {

// Key or message of hmac as bytes: a char array encoded with the engine's
// character encoder (replaced on the stack by its uint8 bytes), or an int8
// or uint8 array.
int prepareHmacBytes(EngineContext* ctx, int64_t depth) {
    if (isChar(ctx, depth)) return encodeCharArg(ctx, depth, 0, nullptr, nullptr);
    if (!isTypedKind(ctx, depth, kKindNumeric)) return kErrWrongType;
    int64_t width = 0;
    // Kind numeric covers wider integers and other typed numbers too; requiring an element width
    // of 1 limits it to one-byte integers.
    if (getIntegerArray(ctx, depth, nullptr, nullptr, nullptr, &width, nullptr, nullptr) != 0 ||
        width != 1) {
        return kErrWrongType;
    }
    return 0;
}

// Call after prepareHmacBytes has accepted the same depth: that guarantees one-byte elements, so
// the element count returned here is also the byte count.
int hmacBytes(EngineContext* ctx, int64_t depth, const uint8_t** bytes, int64_t* count) {
    void* data = nullptr;
    int64_t width = 0;
    if (int rc = getIntegerArray(ctx, depth, nullptr, nullptr, count, &width, nullptr, &data)) {
        return rc;
    }
    *bytes = static_cast<const uint8_t*>(data);
    return 0;
}

}  // namespace

// Expects the algorithm name at depth 2, the key at depth 1 and the message at depth 0, after the
// named type argument has been taken out.
int hmacBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    (void)nargout;
    if (nargin < 0) return kErrIllegal;
    OutputType type = OutputType::Hex;
    if (int rc = takeTypeArg(ctx, &nargin, &type)) return rc;
    if (countNamedArgs(ctx, nargin) > 0 ||
        (nargin > 0 && descriptorAt(ctx, 0)[0] == kFlagNamedArg)) {
        return kErrUnknownNamedArg;
    }
    if (nargin > 3) return kErrTooManyArgin;
    if (nargin < 3) return kErrTooFewArgin;

    if (!isChar(ctx, 2)) return kErrWrongType;
    // The order must match the rows of kMethods, because the position found here is used as the
    // method index. Upper-case names match too, since charArgEquals folds the argument.
    static const char* const kNames[6] = {"md5", "sha1", "sha256", "sha224", "sha512", "sha384"};
    int index = -1;
    for (int i = 0; i < 6; ++i) {
        if (charArgEquals(ctx, 2, kNames[i])) index = i;
    }
    if (index < 0) return kErrUnknownOpt;

    // Both arguments are converted before either pointer is fetched. Encoding a char array
    // replaces a value on the stack, so a pointer taken earlier might no longer refer to the right
    // bytes.
    if (int rc = prepareHmacBytes(ctx, 1)) return rc;
    if (int rc = prepareHmacBytes(ctx, 0)) return rc;
    const uint8_t* key = nullptr;
    const uint8_t* message = nullptr;
    int64_t keyLength = 0, messageLength = 0;
    if (int rc = hmacBytes(ctx, 1, &key, &keyLength)) return rc;
    if (int rc = hmacBytes(ctx, 0, &message, &messageLength)) return rc;
    uint8_t digest[64];
    computeHmac(index, key, keyLength, message, messageLength, digest);
    // Key and message are read from the stack values, so the three arguments are dropped only
    // after the HMAC is complete.
    dropValues(ctx, 0, 3);
    return pushDigest(ctx, digest, hashMethod(index)->digestSize, type);
}

// Adds four records from index at and returns the next free index; the table must have room for
// them. The character passed with each digest name is what digestBuiltin compares with data, so
// the two places must change together. hmacBuiltin ignores its value.
int appendDigestBuiltins(BuiltinRecord* table, int at) {
    table[at++] = makeBuiltin("md5", digestBuiltin, '5', 1, 65, 0, 1);
    table[at++] = makeBuiltin("sha1", digestBuiltin, '1', 1, 65, 0, 1);
    table[at++] = makeBuiltin("sha2", digestBuiltin, '2', 1, 65, 0, 1);
    table[at++] = makeBuiltin("hmac", hmacBuiltin, 0, 3, 65, 0, 1);
    return at;
}

}  // namespace zem
