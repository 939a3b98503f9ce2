#pragma once

#include <string>

// The SHA-256 of a file's bytes in lower-case hexadecimal, as sha256sum and
// the manifest write it; computed by OpenSSL. Throws unreadable.
std::string sha256_of_file(const std::string& file);
