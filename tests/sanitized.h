#pragma once

// Whether this build runs under the address sanitizer, which reserves far
// more address space than any limit a test could set and holds freed memory
// back in quarantine: a bound on a process's memory then measures the
// sanitizer, not the code.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool address_sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool address_sanitized = true;
#else
inline constexpr bool address_sanitized = false;
#endif
#else
inline constexpr bool address_sanitized = false;
#endif
