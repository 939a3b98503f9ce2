#pragma once

#include <cstddef>
#include <cstdlib>
#include <string_view>

// The typed word: a byte string that grows as its bytes arrive, with no limit
// but memory. It grows with realloc, which moves the pages of a large buffer
// instead of copying them, so a word costs about its own size in memory and
// each byte is written once. Growing never throws: push_back says when memory
// has run out.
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
    // Appends `byte` and each next one `next()` gives while `belongs(byte)`
    // holds, and returns the first that does not belong. When memory runs
    // out, the word is cleared, `out_of_memory` set, and the byte that found
    // no room is returned.
    template <class Next, class Belongs>
    int append_while(int byte, Next next, Belongs belongs, bool& out_of_memory) {
        out_of_memory = false;
        while (belongs(byte)) {
            if (size_ == capacity_ && !grow()) {
                clear();
                out_of_memory = true;
                return byte;
            }
            // Filled through locals: a byte stored through a char pointer may
            // change any object, so a member would be read again per byte.
            char* at = bytes_ + size_;
            char* const end = bytes_ + capacity_;
            do {
                *at++ = static_cast<char>(byte);
                byte = next();
            } while (at != end && belongs(byte));
            size_ = static_cast<std::size_t>(at - bytes_);
        }
        return byte;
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
