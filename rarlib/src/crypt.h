// Key derivation and AES for both formats, on top of libgcrypt.
#ifndef RARLIB_CRYPT_H
#define RARLIB_CRYPT_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace rarlib {

enum class CryptKind { None, Rar3, Rar5 };

// How one file's data (or a header) is encrypted.
struct CryptParams {
    CryptKind kind = CryptKind::None;
    uint8_t salt[16] = {};    // RAR 3: the first 8 bytes
    uint8_t iv[16] = {};      // RAR 5 only; RAR 3 derives it
    unsigned log2Count = 0;   // RAR 5: PBKDF2 iterations as a power of two
    bool hasCheck = false;    // RAR 5: a password check value is stored
    uint8_t check[8] = {};
    bool hashMac = false;     // RAR 5: checksums are HMAC'ed with the hash key
};

// RAR 2.9-4.x: AES-128 key and IV from SHA-1 over the UTF-16LE password
// and the 8-byte salt.
void Rar3DeriveKey(std::u16string_view password, const uint8_t salt[8], uint8_t key[16],
                   uint8_t iv[16]);

// RAR 5.0: PBKDF2-HMAC-SHA256 over the UTF-8 password; the key after 2^n
// rounds, the hash key after 16 more, the check value after 16 more.
struct Rar5Keys {
    uint8_t key[32];
    uint8_t hashKey[32];
    uint8_t check[8];         // the 32-byte value folded by XOR into 8
};
bool Rar5DeriveKeys(std::string_view passwordUtf8, const uint8_t salt[16], unsigned log2Count,
                    Rar5Keys &keys);

// RAR 5.0 checksums of encrypted files with hashMac: HMAC-SHA256 with the
// hash key, folded into the checksum's size.
uint32_t Rar5MacCrc(const uint8_t hashKey[32], uint32_t crc);
void Rar5MacBlake2(const uint8_t hashKey[32], uint8_t digest[32]);

// SHA-256 of a byte range.
void Sha256(const uint8_t *data, size_t n, uint8_t digest[32]);

// AES in CBC mode, decrypting in place a whole number of 16-byte blocks.
class AesCbc {
public:
    AesCbc() = default;
    AesCbc(const AesCbc &) = delete;
    AesCbc &operator=(const AesCbc &) = delete;
    ~AesCbc();
    bool init(const uint8_t *key, size_t keyLen, const uint8_t iv[16]);
    bool decrypt(std::span<uint8_t> data);
    bool encrypt(std::span<uint8_t> data); // for the fixture writer

private:
    void *handle_ = nullptr;
};

// Overwrites secrets so that they do not outlive their use.
void Wipe(void *data, size_t n);
void Wipe(std::u16string &s);
void Wipe(std::string &s);

} // namespace rarlib

#endif
