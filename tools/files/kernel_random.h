#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

// Fills `bytes` from the kernel's random source (getrandom on Linux), which
// waits until it is seeded and never falls back to a fixed generator.
// Throws refusal when the source fails: a batch is then not drawn at all.
void fill_from_kernel(unsigned char* bytes, std::size_t count);

// `bytes` from the kernel's random source, in lower-case hexadecimal: the
// course server's tokens and cookies. Throws refusal as fill_from_kernel.
std::string kernel_random_hex(std::size_t bytes);

// The kernel's random source as a uniform random bit generator, for the
// standard distributions; it asks the kernel for a block at a time.
class kernel_random {
  public:
    using result_type = std::uint64_t;
    static constexpr result_type min() {
        return 0;
    }
    static constexpr result_type max() {
        return std::numeric_limits<result_type>::max();
    }
    result_type operator()();

  private:
    std::array<unsigned char, 4096> block_{};
    std::size_t used_ = block_.size();
};
