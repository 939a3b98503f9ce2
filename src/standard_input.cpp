#include "standard_input.h"

#include <cstring>

#if defined(_WIN32)
#include <io.h>
#elif defined(__unix__) || defined(__APPLE__)
#include <cerrno>
#include <unistd.h>
#endif

namespace {

// A 1 GiB word taken a byte at a time through stdio, even without its lock,
// cost 1.55-1.70 times the wall time of reading it into a growing buffer
// with fread on 15 cores, 1.22-1.32 times on 2 (bench/long_word): 0.8 s of
// user time against none. The platform's own read lets the word be scanned
// a block at a time and read straight into its own buffer: `read_block` is
// that call, or -1 where there is none, and the stream is then read
// through stdio, a byte at a time.
long read_block(std::FILE* in, char* block, std::size_t block_size) {
#if defined(_WIN32)
    // In text mode, as stdio's own reads: CR LF arrives as LF, Ctrl-Z ends the input.
    return _read(_fileno(in), block, static_cast<unsigned>(block_size));
#elif defined(__unix__) || defined(__APPLE__)
    for (;;) {
        const ssize_t got = read(fileno(in), block, block_size);
        if (got >= 0 || errno != EINTR) {
            return static_cast<long>(got);
        }
    }
#else
    (void)in;
    (void)block;
    (void)block_size;
    return -1;
#endif
}

bool has_block_reads(std::FILE* in) {
#if defined(_WIN32)
    // A console keeps the C library's own reads, which know its limits.
    return _fileno(in) >= 0 && _isatty(_fileno(in)) == 0;
#elif defined(__unix__) || defined(__APPLE__)
    return fileno(in) >= 0;
#else
    (void)in;
    return false;
#endif
}

} // namespace

byte_input::byte_input(std::FILE* in)
    : stream_(in), direct_(false), block_(&one_byte_), block_size_(1) {}

byte_input::byte_input(std::FILE* in, char* block, std::size_t block_size)
    : stream_(in), direct_(has_block_reads(in)), block_(direct_ ? block : &one_byte_),
      block_size_(direct_ ? block_size : 1) {}

bool byte_input::fill() {
    const std::size_t got = read_into(block_, block_size_);
    at_ = block_;
    end_ = block_ + got;
    return got != 0;
}

std::size_t byte_input::read_into(char* to, std::size_t most) {
    if (ended_ || most == 0) {
        return 0;
    }
    long got = -1;
    if (direct_) {
        got = read_block(stream_, to, most < block_size_ ? most : block_size_);
    } else {
        const int byte = std::getc(stream_);
        if (byte != EOF) {
            *to = static_cast<char>(byte);
            got = 1;
        }
    }
    if (got <= 0) {
        ended_ = true;
        return 0;
    }
    return static_cast<std::size_t>(got);
}

void byte_input::hold(const char* bytes, std::size_t count) {
    std::memcpy(block_, bytes, count);
    at_ = block_;
    end_ = block_ + count;
}

void byte_input::give_back() {
    if (!direct_ && at_ != end_) {
        std::ungetc(static_cast<unsigned char>(*at_), stream_);
        at_ = end_;
    }
}
