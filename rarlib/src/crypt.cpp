/*
 * Derives keys from passwords for the RAR 3 and RAR 5 schemes, turns RAR 5 checksums into keyed
 * ones, and runs AES in CBC mode, all on libgcrypt. The hash and key functions and AesCbc::init
 * each make sure the library is initialised before using it. Derived keys go into the caller's
 * buffers, from where they can be passed to AesCbc::init or, for the hash key, to the Rar5Mac
 * functions. Passwords and intermediate values are overwritten with the Wipe helpers, while the
 * derived keys are left for the caller to wipe.
 */
#include "crypt.h"

#include <gcrypt.h>

#include <cstring>

namespace rarlib {

static void InitGcrypt()
{
    // A function-local static runs its initialiser once, even when several threads arrive
    // together.
    static const bool ready = [] {
        // libgcrypt requires this call before any other use, and the finished mark after all
        // setup.
        gcry_check_version(nullptr);
        // Keys live only as long as one archive and are wiped; no secure heap.
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    (void)ready;
}

void Wipe(void *data, size_t n)
{
    // Through a volatile pointer the compiler has to keep the stores; a plain memset on memory
    // about to be freed may be dropped.
    volatile uint8_t *p = (volatile uint8_t *)data;
    while (n--)
        *p++ = 0;
}

void Wipe(std::u16string &s)
{
    // Must precede clear, which sets the size to 0 and would leave nothing to overwrite.
    Wipe(s.data(), s.size() * sizeof(char16_t));
    s.clear();
}

void Wipe(std::string &s)
{
    Wipe(s.data(), s.size());
    s.clear();
}

// Hashes password, salt and a round counter over and over in one long SHA-1 stream; the key comes
// from its end, the IV from 16 points along the way.
void Rar3DeriveKey(std::u16string_view password, const uint8_t salt[8], uint8_t key[16],
                   uint8_t iv[16])
{
    InitGcrypt();
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // Fuzzing only: a quarter of a million hashes per input would leave no
    // time for the parsers. Same steps, fewer rounds.
    enum { ROUNDS = 0x40 };
#else
    // 262144 rounds, so an IV byte is taken every 16384 rounds, at i = 0, 16384 and so on up to
    // 245760: exactly 16. The count has to stay a multiple of 16.
    enum { ROUNDS = 0x40000 };
#endif

    uint8_t seed[2 * 128 + 8];
    // Characters past the 128th are ignored, which also keeps the seed within its 264 bytes.
    size_t chars = password.size() < 128 ? password.size() : 128;
    size_t n = 0;
    for (size_t i = 0; i < chars; i++) {
        // Low byte first, so the password is hashed as UTF-16LE on any host.
        seed[n++] = (uint8_t)password[i];
        seed[n++] = (uint8_t)(password[i] >> 8);
    }
    std::memcpy(seed + n, salt, 8);
    n += 8;

    gcry_md_hd_t sha;
    gcry_md_open(&sha, GCRY_MD_SHA1, 0);
    for (uint32_t i = 0; i < ROUNDS; i++) {
        gcry_md_write(sha, seed, n);
        uint8_t counter[3] = {(uint8_t)i, (uint8_t)(i >> 8), (uint8_t)(i >> 16)};
        gcry_md_write(sha, counter, 3);
        if (i % (ROUNDS / 16) == 0) {
            // Each IV byte is the last byte of the digest so far.
            gcry_md_hd_t copy;
            // Reading a digest finalises its handle, so the read is done on a copy and the main
            // stream can go on.
            gcry_md_copy(&copy, sha);
            iv[i / (ROUNDS / 16)] = gcry_md_read(copy, GCRY_MD_SHA1)[19];
            gcry_md_close(copy);
        }
    }
    // The pointer refers to memory inside the handle, so the key has to be copied out before the
    // close.
    const uint8_t *digest = gcry_md_read(sha, GCRY_MD_SHA1);
    // The key is the digest's first four 32-bit words, each stored little-endian.
    for (int w = 0; w < 4; w++)
        for (int b = 0; b < 4; b++)
            key[w * 4 + b] = digest[w * 4 + 3 - b];
    gcry_md_close(sha);
    Wipe(seed, sizeof seed);
}

// Gets three values from a single PBKDF2 chain by running it 16 rounds further for each one.
// Returns false, with keys untouched, if the count is too large or HMAC cannot be opened.
bool Rar5DeriveKeys(std::string_view password, const uint8_t salt[16], unsigned log2Count,
                    Rar5Keys &keys)
{
    InitGcrypt();
    if (log2Count > 24) // the format allows no more
        return false;

    gcry_md_hd_t hmac;
    if (gcry_md_open(&hmac, GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC) != 0)
        return false;
    // An empty key is a valid HMAC key; gcrypt wants at least one byte pointer.
    static const char none = 0;
    gcry_md_setkey(hmac, password.empty() ? &none : password.data(), password.size());

    // PBKDF2 block 1, with the running XOR read out at three points.
    uint8_t u[32], t[32];
    uint8_t block[16 + 4];
    std::memcpy(block, salt, 16);
    // The block number 1 follows the salt as a big-endian 32-bit value.
    block[16] = 0, block[17] = 0, block[18] = 0, block[19] = 1;
    gcry_md_write(hmac, block, sizeof block);
    std::memcpy(u, gcry_md_read(hmac, GCRY_MD_SHA256), 32);
    std::memcpy(t, u, 32);

#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    uint32_t rounds = 1u << (log2Count < 4 ? log2Count : 4); // fuzzing only, as above
#else
    uint32_t rounds = 1u << log2Count;
#endif
    uint8_t *outputs[3] = {keys.key, keys.hashKey, nullptr};
    uint8_t checkValue[32];
    outputs[2] = checkValue;
    // The first HMAC above already counts as one round.
    uint32_t done = 1;
    for (int stage = 0; stage < 3; stage++) {
        // With log2Count 15 the stages stop after 32768, 32784 and 32800 rounds, giving key, hash
        // key and check value.
        uint32_t until = rounds + 16u * stage;
        for (; done < until; done++) {
            // Clears the data but keeps the HMAC key, so the password is set only once.
            gcry_md_reset(hmac);
            gcry_md_write(hmac, u, 32);
            std::memcpy(u, gcry_md_read(hmac, GCRY_MD_SHA256), 32);
            for (int i = 0; i < 32; i++)
                t[i] ^= u[i];
        }
        std::memcpy(outputs[stage], t, 32);
    }
    gcry_md_close(hmac);

    std::memset(keys.check, 0, 8);
    // Folds 32 bytes into 8: check byte 0 is the XOR of bytes 0, 8, 16 and 24.
    for (int i = 0; i < 32; i++)
        keys.check[i % 8] ^= checkValue[i];
    Wipe(u, sizeof u);
    Wipe(t, sizeof t);
    Wipe(checkValue, sizeof checkValue);
    return true;
}

void Sha256(const uint8_t *data, size_t n, uint8_t digest[32])
{
    InitGcrypt();
    gcry_md_hash_buffer(GCRY_MD_SHA256, digest, data, n);
}

static void HmacSha256(const uint8_t key[32], const uint8_t *data, size_t n, uint8_t out[32])
{
    InitGcrypt();
    gcry_md_hd_t hmac;
    gcry_md_open(&hmac, GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC);
    gcry_md_setkey(hmac, key, 32);
    gcry_md_write(hmac, data, n);
    std::memcpy(out, gcry_md_read(hmac, GCRY_MD_SHA256), 32);
    gcry_md_close(hmac);
}

// Authenticates the CRC's four little-endian bytes, then XORs the MAC's eight little-endian words
// into one value.
uint32_t Rar5MacCrc(const uint8_t hashKey[32], uint32_t crc)
{
    uint8_t raw[4] = {(uint8_t)crc, (uint8_t)(crc >> 8), (uint8_t)(crc >> 16), (uint8_t)(crc >> 24)};
    uint8_t digest[32];
    HmacSha256(hashKey, raw, 4, digest);
    uint32_t folded = 0;
    for (int i = 0; i < 32; i++)
        folded ^= uint32_t(digest[i]) << ((i & 3) * 8);
    return folded;
}

// Replaces the digest in place, so a second call would authenticate the already converted value.
void Rar5MacBlake2(const uint8_t hashKey[32], uint8_t digest[32])
{
    uint8_t mac[32];
    HmacSha256(hashKey, digest, 32, mac);
    std::memcpy(digest, mac, 32);
}

AesCbc::~AesCbc()
{
    if (handle_)
        gcry_cipher_close((gcry_cipher_hd_t)handle_);
}

// May be called again to change key or IV. The old cipher is closed first, and after a failure
// handle_ stays null, so decrypt and encrypt refuse to run.
bool AesCbc::init(const uint8_t *key, size_t keyLen, const uint8_t iv[16])
{
    InitGcrypt();
    if (handle_)
        gcry_cipher_close((gcry_cipher_hd_t)handle_);
    handle_ = nullptr;
    int algo = keyLen == 16 ? GCRY_CIPHER_AES128 : keyLen == 32 ? GCRY_CIPHER_AES256 : 0;
    if (!algo)
        return false;
    gcry_cipher_hd_t h;
    if (gcry_cipher_open(&h, algo, GCRY_CIPHER_MODE_CBC, 0) != 0)
        return false;
    if (gcry_cipher_setkey(h, key, keyLen) != 0 || gcry_cipher_setiv(h, iv, 16) != 0) {
        gcry_cipher_close(h);
        return false;
    }
    // Stored only once key and IV are both set; until then each error path closes h itself.
    handle_ = h;
    return true;
}

// Works in place on whole 16-byte blocks. The chaining value stays in the handle, so successive
// calls continue one stream and must follow its order.
bool AesCbc::decrypt(std::span<uint8_t> data)
{
    if (!handle_ || data.size() % 16)
        return false;
    return data.empty() ||
           gcry_cipher_decrypt((gcry_cipher_hd_t)handle_, data.data(), data.size(), nullptr, 0) == 0;
}

// Adds no padding: the caller has to supply a multiple of 16 bytes. It shares the chaining state
// with decrypt, so call init between the two directions.
bool AesCbc::encrypt(std::span<uint8_t> data)
{
    if (!handle_ || data.size() % 16)
        return false;
    return data.empty() ||
           gcry_cipher_encrypt((gcry_cipher_hd_t)handle_, data.data(), data.size(), nullptr, 0) == 0;
}

} // namespace rarlib
