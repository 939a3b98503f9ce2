/*
 * Computes SHA-256 digests and a keyed HMAC with OpenSSL and returns them as text. The hexadecimal
 * digests of a text and of a file share one path: a context is set up, the bytes are fed in, and
 * hex_digest finishes it. The keyed and Base64 forms use OpenSSL's one-call functions instead.
 */
#include "files/sha256.h"

#include "files/hex.h"
#include "files/read_file.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <memory>
#include <stdexcept>

namespace {

using digest_context = std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)>;

digest_context sha256_context(const std::string& what) {
    digest_context context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error(what + ": OpenSSL cannot compute its SHA-256");
    }
    return context;
}

std::string hex_digest(EVP_MD_CTX* context) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    return lowercase_hex(digest, length);
}

} // namespace

std::string sha256_of_text(std::string_view text) {
    const digest_context context = sha256_context("a text");
    EVP_DigestUpdate(context.get(), text.data(), text.size());
    return hex_digest(context.get());
}

std::string hmac_sha256_of_text(std::string_view key, std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest,
             &length) == nullptr) {
        throw std::runtime_error("OpenSSL cannot compute an HMAC-SHA256");
    }
    return lowercase_hex(digest, length);
}

std::string sha256_of_file(const std::string& file) {
    std::ifstream in = open_for_reading(file);
    const digest_context context = sha256_context(file);
    char chunk[65536];
    // A short last read fails, yet its bytes count: a file of 70000 bytes gives one chunk of
    // 65536, then a failed read with a gcount of 4464, which is still hashed.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        EVP_DigestUpdate(context.get(), chunk, static_cast<std::size_t>(in.gcount()));
    }
    // Reaching the end sets only eof and fail; bad means a read error, and a digest of part of the
    // file must not pass for the whole.
    if (in.bad()) {
        throw unreadable(file + ": cannot be read: failed part-way");
    }
    return hex_digest(context.get());
}

std::string sha256_base64_of_text(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    // 32 digest bytes become 44 characters; EVP_EncodeBlock also writes a closing NUL, which its
    // returned size leaves out.
    unsigned char encoded[2 * EVP_MAX_MD_SIZE];
    const int size = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
    return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(size));
}
