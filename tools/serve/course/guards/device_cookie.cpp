/*
 * Issues and checks cookie values made of a nonce, a dot and a signature, an HMAC-SHA256 under the
 * server's key over the student ID and the nonce, so that a value is checked by computing it again
 * and no list of issued ones is kept.
 */
#include "serve/course/guards/device_cookie.h"

#include "files/hex.h"
#include "files/kernel_random.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace {

constexpr std::size_t nonce_bytes = 16;

} // namespace

std::string device_cookies::signature(const std::string& student_id,
                                      const std::string& nonce) const {
    const std::string signed_text = student_id + "." + nonce;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
         reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size(), digest,
         &length);
    return lowercase_hex(digest, length);
}

std::string device_cookies::issued_to(const std::string& student_id) const {
    const std::string nonce = kernel_random_hex(nonce_bytes);
    return nonce + "." + signature(student_id, nonce);
}

bool device_cookies::vouches_for(const std::string& value, const std::string& student_id) const {
    const std::size_t dot = value.find('.');
    // 16 random bytes are 32 hex digits, so the first dot must be at index 32; a value with no dot
    // gives npos and is turned down here too.
    if (dot != 2 * nonce_bytes) {
        return false;
    }
    const std::string expected = signature(student_id, value.substr(0, dot));
    const std::string given = value.substr(dot + 1);
    // The sizes are compared first because CRYPTO_memcmp reads the same length from both; its time
    // does not tell where they differ.
    return given.size() == expected.size() &&
           CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}
