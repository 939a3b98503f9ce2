/*
 * Grows one heap buffer by doubling, so that appending stays cheap, and reports exhausted memory
 * as false rather than throwing.
 */
#include "typed_word.h"

#include <cstring>
#include <limits>

bool typed_word::grow() {
    constexpr std::size_t first_capacity = 64;
    if (capacity_ > std::numeric_limits<std::size_t>::max() / 2) {
        return false;
    }
    const std::size_t capacity = capacity_ == 0 ? first_capacity : 2 * capacity_;
    void* grown = std::realloc(bytes_, capacity);
    if (grown == nullptr) {
        return false;
    }
    bytes_ = static_cast<char*>(grown);
    capacity_ = capacity;
    return true;
}

bool typed_word::append(const char* bytes, std::size_t count) {
    // Repeated until the bytes fit: with 60 of 64 bytes used, appending 200 doubles the capacity
    // to 128, 256, then 512.
    while (capacity_ - size_ < count) {
        if (!grow()) {
            clear();
            return false;
        }
    }
    if (count != 0) {
        std::memcpy(bytes_ + size_, bytes, count);
        size_ += count;
    }
    return true;
}

void typed_word::clear() {
    std::free(bytes_);
    bytes_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}
