#pragma once

// The addresses that plain http may go to, for a test's LMS: those of the
// loopback, written as addresses. A name is resolved where no one controls
// what it answers (127.0.0.1.nip.io, a name that begins with 127., even
// localhost); another spelling of a loopback address (hexadecimal, or
// IPv4-mapped IPv6, ::ffff:127.0.0.1) is refused too, since no test's LMS
// needs it and a check that knew every spelling would be one to get wrong.
struct loopback_case {
    const char* host; // as in a URL
    bool taken;
};
inline constexpr loopback_case loopback_cases[] = {
    {"127.0.0.1", true},
    {"127.255.255.254", true},
    {"[::1]", true},
    {"127.lms-attacker.example", false},
    {"127.0.0.1.nip.io", false},
    {"localhost", false},
    {"[::ffff:127.0.0.1]", false},
    {"0x7f000001", false},
    {"2130706433", false},
    {"127.1", false},
};
