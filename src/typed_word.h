#pragma once

#include <cstddef>
#include <cstdlib>
#include <string_view>

// The typed word: a byte string that grows as its bytes arrive, with no limit
// but memory. It grows with realloc, which moves the pages of a large buffer
// instead of copying them, so a word costs about its own size in memory and
// each byte is written once. Growing never throws: push_back and append say
// when memory has run out.
class typed_word {
  public:
    typed_word() = default;
    typed_word(const typed_word&) = delete;
    typed_word& operator=(const typed_word&) = delete;
    ~typed_word() {
        std::free(bytes_);
    }

    // False when memory has run out; the word is then as it was.
    [[nodiscard]] bool push_back(char byte) {
        if (size_ == capacity_ && !grow()) {
            return false;
        }
        bytes_[size_++] = byte;
        return true;
    }
    // Appends `count` bytes at once. When memory runs out, the word is
    // cleared and false returned.
    [[nodiscard]] bool append(const char* bytes, std::size_t count);
    // The room already allocated after the last byte, which a reader may
    // fill in place and then keep with `keep_room`.
    char* room() {
        return bytes_ + size_;
    }
    std::size_t room_size() const {
        return capacity_ - size_;
    }
    // Keeps the first `count` bytes written into the room as the word's.
    void keep_room(std::size_t count) {
        size_ += count;
    }
    // Drops every byte and gives the memory back.
    void clear();

    std::string_view view() const {
        return {bytes_, size_};
    }

  private:
    bool grow();

    char* bytes_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};
