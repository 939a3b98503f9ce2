/*
 * Draws random bytes from the operating system and gives them out either as hexadecimal text,
 * drawn afresh for each call, or as 64-bit numbers cut from a stored block. Both forms go through
 * fill_from_kernel, which fills the whole request or throws.
 */
#include "files/kernel_random.h"

#include "base/refusal.h"
#include "files/hex.h"

#include <cstring>
#include <vector>

#if defined(__linux__)
#include <cerrno>
#include <sys/random.h>
#include <system_error>

void fill_from_kernel(unsigned char* bytes, std::size_t count) {
    while (count > 0) {
        // getrandom may return fewer bytes than asked, so the pointer and the count move on by
        // what came. A return of zero sets no errno, hence EIO in the message.
        const ssize_t got = ::getrandom(bytes, count, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            throw refusal("the kernel's random source failed (" +
                          std::generic_category().message(got < 0 ? errno : EIO) +
                          "); nothing was drawn");
        }
        bytes += got;
        count -= static_cast<std::size_t>(got);
    }
}
#else
#include <random>

// Elsewhere the standard library's source, where it says it is not a
// fixed generator.
void fill_from_kernel(unsigned char* bytes, std::size_t count) {
    std::random_device device;
    if (device.entropy() == 0) {
        throw refusal("this system offers no random source for key tables; nothing was drawn");
    }
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<unsigned char>(device());
    }
}
#endif

kernel_random::result_type kernel_random::operator()() {
    // used_ starts at 4096, so the first call fills the block; each fill then serves 512 numbers
    // of 8 bytes.
    if (used_ + sizeof(result_type) > block_.size()) {
        fill_from_kernel(block_.data(), block_.size());
        used_ = 0;
    }
    result_type value;
    std::memcpy(&value, block_.data() + used_, sizeof value);
    used_ += sizeof value;
    return value;
}

std::string kernel_random_hex(std::size_t bytes) {
    std::vector<unsigned char> random(bytes);
    fill_from_kernel(random.data(), random.size());
    return lowercase_hex(random.data(), random.size());
}
