#pragma once

#include <cstddef>
#include <cstdio>

// The dialogue's input: the bytes of a C stream's file, taken a block at a
// time into a buffer of the program's own, so that a long word is scanned
// and copied in bulk. Bytes read past the word stay in the buffer for the
// pause. Once a read has met the end of input or failed, nothing is read
// again: glibc keeps end of input once met, but a Windows console does not.
class byte_input {
  public:
    // Reads `in` through stdio one byte at a time, so that the stream is
    // left exactly after the last byte taken (see give_back).
    explicit byte_input(std::FILE* in);
    // Reads the file under `in` with the platform's own call, up to
    // `block_size` bytes at once into `block`, where the platform has such a
    // call and the file is no Windows console; elsewhere as above. Nothing
    // may have been read through `in` before.
    byte_input(std::FILE* in, char* block, std::size_t block_size);

    byte_input(const byte_input&) = delete;
    byte_input& operator=(const byte_input&) = delete;

    // The bytes read and not yet taken.
    const char* begin() const {
        return at_;
    }
    const char* end() const {
        return end_;
    }
    void take(std::size_t count) {
        at_ += count;
    }
    // Reads the next block, waiting for it when none is there yet, once
    // every byte held has been taken. False at the end of input or when the
    // read failed, and from then on.
    bool fill();
    // Once every byte held has been taken, reads at most `most` bytes, and
    // no more than a block, straight into `to`, waiting for them when none
    // are there yet. Returns how many; 0 at the end of input or when the
    // read failed, and from then on.
    std::size_t read_into(char* to, std::size_t most);
    // Holds `count` bytes, no more than a block, as if just read: the bytes
    // a read straight into a word brought after it.
    void hold(const char* bytes, std::size_t count);
    // The next byte, or EOF.
    int next() {
        if (at_ == end_ && !fill()) {
            return EOF;
        }
        return static_cast<unsigned char>(*at_++);
    }
    // Whether a read has met the end of input or failed.
    bool ended() const {
        return ended_;
    }
    // Puts a byte held and not taken back into the stream read through
    // stdio, which holds at most one; the others keep theirs.
    void give_back();

  private:
    std::FILE* stream_;
    bool direct_;
    char* block_;
    std::size_t block_size_;
    char one_byte_ = 0;
    const char* at_ = nullptr;
    const char* end_ = nullptr;
    bool ended_ = false;
};
