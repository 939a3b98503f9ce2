#pragma once

#include <string>
#include <string_view>

// The SHA-256 of a file's bytes in lower-case hexadecimal, as sha256sum and
// the manifest write it; computed by OpenSSL. Throws unreadable.
std::string sha256_of_file(const std::string& file);

// The SHA-256 of `text`, the same way: what the course server keeps of a
// session's cookie, and compares of two access codes.
std::string sha256_of_text(std::string_view text);

// The same in standard Base64, as a Content-Security-Policy names a script
// by its digest.
std::string sha256_base64_of_text(std::string_view text);

// The HMAC-SHA256 of `text` under `key`, the same way: what the course
// server signs with a secret of its own.
std::string hmac_sha256_of_text(std::string_view key, std::string_view text);
