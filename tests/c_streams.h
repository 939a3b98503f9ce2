#pragma once

#include <cstdio>
#include <memory>
#include <string>

// Real C streams for driving the dialogue in-process.
using c_stream = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// A stream holding `bytes`, read from the start.
inline c_stream stream_of(const std::string& bytes) {
    c_stream stream(std::tmpfile(), std::fclose);
    std::fwrite(bytes.data(), 1, bytes.size(), stream.get());
    std::rewind(stream.get());
    return stream;
}

// Everything from the stream's position to its end.
inline std::string rest_of(std::FILE* stream) {
    std::clearerr(stream);
    std::string bytes;
    for (int byte = std::getc(stream); byte != EOF; byte = std::getc(stream)) {
        bytes.push_back(static_cast<char>(byte));
    }
    return bytes;
}
