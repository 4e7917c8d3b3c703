// Digests and HMAC against the published test vectors.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/io/digest.h"

namespace {

using zem::computeDigest;
using zem::computeHmac;

// The arrays fit the largest digest: 64 bytes, and 129 characters for 128 hex digits and an end
// mark. Shorter digests fill only the front.
std::string hexOf(int method, const std::string& message) {
    uint8_t digest[64];
    computeDigest(method, reinterpret_cast<const uint8_t*>(message.data()),
                  int64_t(message.size()), digest);
    char text[129];
    zem::digestToHex(digest, zem::hashMethod(method)->digestSize, text);
    // The length comes from the method table, so a wrong digestSize fails the comparison as a text
    // of the wrong length.
    return std::string(text, size_t(2 * zem::hashMethod(method)->digestSize));
}

// Same path as hexOf, with a key. Key and message are passed with their sizes, so zero bytes in
// either are kept.
std::string hmacOf(int method, const std::string& key, const std::string& message) {
    uint8_t digest[64];
    computeHmac(method, reinterpret_cast<const uint8_t*>(key.data()), int64_t(key.size()),
                reinterpret_cast<const uint8_t*>(message.data()), int64_t(message.size()),
                digest);
    char text[129];
    zem::digestToHex(digest, zem::hashMethod(method)->digestSize, text);
    return std::string(text, size_t(2 * zem::hashMethod(method)->digestSize));
}

const std::string kAbc = "abc";
// 56 bytes. The padding needs one marker byte and an 8-byte length, and 56 + 1 + 8 = 65 no longer
// fits a 64-byte block, so a second block is forced.
const std::string k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// 112 bytes, which does the same for the 128-byte blocks of SHA-384 and SHA-512: 112 + 1 + 16 =
// 129.
const std::string k896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopq"
    "rsmnopqrstnopqrstu";
// 1000000 is exactly 15625 blocks of 64 bytes, so the data ends on a block boundary and the
// padding gets a block to itself.
const std::string kMillion(1000000, 'a');

// The message is held by pointer, so the cases that use the million-byte string do not each copy
// it. The strings pointed to must outlive the table.
struct DigestCase {
    int method;
    const std::string* message;
    const char* hex;
};

// Messages run from empty to 80 bytes. The 62-byte one leaves too little room for the 9 bytes of
// padding in its 64-byte block, and the 80-byte one fills a whole block with data first.
TEST(Digest, Md5TestSuite) {
    const struct {
        std::string message;
        const char* hex;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {std::string(80, 'x'), "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        std::string message = c.message;
        // The entry of 80 x's only marks its place: the text that is hashed is "1234567890" eight
        // times, also 80 bytes, and the digest listed belongs to those digits. Comparing by
        // content means no other entry may be 80 x's.
        if (message == std::string(80, 'x')) {
            message.clear();
            for (int i = 0; i < 8; ++i) message += "1234567890";
        }
        EXPECT_EQ(hexOf(zem::kHashMd5, message), c.hex) << message;
    }
}

// Methods with 64-byte blocks are paired with k448 and those with 128-byte blocks with k896, so
// each gets a message whose padding spills into one more block. "abc" covers the single-block
// case.
TEST(Digest, ShaFamilyVectors) {
    const DigestCase cases[] = {
        {zem::kHashSha1, &kAbc,
         "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {zem::kHashSha1, &k448,
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {zem::kHashSha1, &kMillion,
         "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {zem::kHashSha224, &kAbc,
         "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {zem::kHashSha224, &k448,
         "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
        {zem::kHashSha224, &kMillion,
         "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67"},
        {zem::kHashSha256, &kAbc,
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {zem::kHashSha256, &k448,
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {zem::kHashSha256, &kMillion,
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {zem::kHashSha384, &kAbc,
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {zem::kHashSha384, &k896,
         "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
        {zem::kHashSha512, &kAbc,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {zem::kHashSha512, &k896,
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
    };
    for (const auto& c : cases) {
        // A failure prints the message size instead of the text, which may be a million characters
        // long.
        EXPECT_EQ(hexOf(c.method, *c.message), c.hex) << c.method << " " << c.message->size();
    }
}

// Drives the method table by hand in the order it needs: init, any number of updates, finish, then
// output. The reference is hexOf, whose one-shot results are checked against known digests in the
// other tests.
TEST(Digest, StreamingInPiecesMatchesOneShot) {
    // Pieces of every length from 1 to 130 cross the block boundaries.
    for (int method = 0; method < 6; ++method) {
        const zem::HashMethod* m = zem::hashMethod(method);
        // The step of 7 gives pieces of 1, 8, 15 and so on up to 127, among them 64, exactly one
        // small block. From 113 on, the whole 112-byte message goes in with a single update.
        for (int piece = 1; piece <= 130; piece += 7) {
            // A fresh state for each piece length; init must run before the first update, or the
            // digest would start from unset values.
            zem::HashState s;
            m->init(&s);
            for (size_t at = 0; at < k896.size(); at += size_t(piece)) {
                // The last piece is cut to what is left: with pieces of 15, seven full ones cover
                // 105 bytes and the eighth has 7.
                const size_t n = std::min(size_t(piece), k896.size() - at);
                m->update(&s, reinterpret_cast<const uint8_t*>(k896.data() + at), int64_t(n));
            }
            m->finish(&s);
            uint8_t digest[64];
            m->output(&s, digest);
            char text[129];
            zem::digestToHex(digest, m->digestSize, text);
            EXPECT_EQ(std::string(text, size_t(2 * m->digestSize)), hexOf(method, k896));
        }
    }
}

// Method numbers are positions in the table, so its order is part of the contract: the 32-byte
// digest comes before the 28-byte one, and the 64-byte before the 48-byte. Other tests loop over 0
// to 5 on the strength of this.
TEST(Digest, MethodTable) {
    const int blocks[6] = {64, 64, 64, 64, 128, 128};
    const int sizes[6] = {16, 20, 32, 28, 64, 48};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(zem::hashMethod(i)->blockSize, blocks[i]);
        EXPECT_EQ(zem::hashMethod(i)->digestSize, sizes[i]);
    }
    // The first number past the end gives null, so a caller with an unchecked number must test the
    // pointer before reading sizes from it.
    EXPECT_EQ(zem::hashMethod(6), nullptr);
}

// The keys cover both ways HMAC treats a key: one no longer than the block is padded with zeros, a
// longer one is hashed first. Results are compared at full digest length.
TEST(Hmac, PublishedCases) {
    // 80 bytes exceed a 64-byte block and so are enough for MD5 and SHA-1; 131 bytes exceed the
    // 128-byte block too, so one key serves all the SHA-2 methods. The counted constructors fill a
    // string with one repeated byte.
    const std::string k0b20(20, '\x0b'), k0b16(16, '\x0b'), kaa20(20, '\xaa'), kaa80(80, '\xaa'),
        kaa131(131, '\xaa'), dd50(50, '\xdd'), cd50(50, '\xcd');
    std::string k25;
    // The key is the bytes 1 to 25 in order. Unlike a repeated byte, it shows key bytes that are
    // swapped or shifted.
    for (int i = 1; i <= 25; ++i) k25 += char(i);
    const std::string hiThere = "Hi There", jefe = "Jefe", want = "what do ya want for nothing?";
    const std::string large = "Test Using Larger Than Block-Size Key - Hash Key First";
    const std::string larger =
        "This is a test using a larger than block-size key and a larger than block-size data. "
        "The key needs to be hashed before being used by the HMAC algorithm.";
    // Keys and messages are pointed to, not copied; they are locals of this test and live until
    // the loop is done.
    const struct {
        int method;
        const std::string* key;
        const std::string* message;
        const char* hex;
    } cases[] = {
        {zem::kHashMd5, &k0b16, &hiThere,
         "9294727a3638bb1c13f48ef8158bfc9d"},
        {zem::kHashMd5, &jefe, &want,
         "750c783e6ab0b503eaa86e310a5db738"},
        {zem::kHashMd5, &kaa80, &large,
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {zem::kHashSha1, &k0b20, &hiThere,
         "b617318655057264e28bc0b6fb378c8ef146be00"},
        {zem::kHashSha1, &jefe, &want,
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {zem::kHashSha1, &kaa80, &large,
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {zem::kHashSha224, &k0b20, &hiThere,
         "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22"},
        {zem::kHashSha224, &jefe, &want,
         "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44"},
        {zem::kHashSha224, &kaa20, &dd50,
         "7fb3cb3588c6c1f6ffa9694d7d6ad2649365b0c1f65d69d1ec8333ea"},
        {zem::kHashSha224, &k25, &cd50,
         "6c11506874013cac6a2abc1bb382627cec6a90d86efc012de7afec5a"},
        {zem::kHashSha224, &kaa131, &large,
         "95e9a0db962095adaebe9b2d6f0dbce2d499f112f2d2b7273fa6870e"},
        {zem::kHashSha224, &kaa131, &larger,
         "3a854166ac5d9f023f54d517d0b39dbd946770db9c2b95c9f6f565d1"},
        {zem::kHashSha256, &k0b20, &hiThere,
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {zem::kHashSha256, &jefe, &want,
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {zem::kHashSha256, &kaa20, &dd50,
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {zem::kHashSha256, &k25, &cd50,
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {zem::kHashSha256, &kaa131, &large,
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {zem::kHashSha256, &kaa131, &larger,
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
        {zem::kHashSha384, &k0b20, &hiThere,
         "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
        {zem::kHashSha384, &jefe, &want,
         "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649"},
        {zem::kHashSha384, &kaa20, &dd50,
         "88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b2a5ab39dc13814b94e3ab6e101a34f27"},
        {zem::kHashSha384, &k25, &cd50,
         "3e8a69b7783c25851933ab6290af6ca77a9981480850009cc5577c6e1f573b4e6801dd23c4a7d679ccf8a386c674cffb"},
        {zem::kHashSha384, &kaa131, &large,
         "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952"},
        {zem::kHashSha384, &kaa131, &larger,
         "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e799176d3860e6110c46523e"},
        {zem::kHashSha512, &k0b20, &hiThere,
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
        {zem::kHashSha512, &jefe, &want,
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
        {zem::kHashSha512, &kaa20, &dd50,
         "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb"},
        {zem::kHashSha512, &k25, &cd50,
         "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd"},
        {zem::kHashSha512, &kaa131, &large,
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
        {zem::kHashSha512, &kaa131, &larger,
         "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"},
    };
    for (const auto& c : cases) {
        // Key and message sizes are printed rather than contents, since several keys are not
        // readable text. The sizes also tell the cases of one method apart.
        EXPECT_EQ(hmacOf(c.method, *c.key, *c.message), c.hex)
            << c.method << " key " << c.key->size() << " message " << c.message->size();
    }
}

// 200 bytes are longer than both block sizes, 64 and 128, so HMAC replaces the key with its digest
// for all six methods. A digest is always shorter than its method's block and is used as it is, so
// both calls must give the same result. This also checks SHA-384 and SHA-512 without listed
// values.
TEST(Hmac, LongKeyEqualsItsDigest) {
    const std::string key(200, 'k');
    for (int method = 0; method < 6; ++method) {
        uint8_t keyDigest[64];
        computeDigest(method, reinterpret_cast<const uint8_t*>(key.data()), int64_t(key.size()),
                      keyDigest);
        // The digest is raw binary and may hold zero bytes, so the string is built with an
        // explicit length. Only digestSize bytes are taken; the rest of the 64-byte array is unset
        // for shorter digests.
        const std::string shortKey(reinterpret_cast<const char*>(keyDigest),
                                   size_t(zem::hashMethod(method)->digestSize));
        EXPECT_EQ(hmacOf(method, key, "message"), hmacOf(method, shortKey, "message"));
    }
}

}  // namespace
