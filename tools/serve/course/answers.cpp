/*
 * Makes the replies that several routes share, each built from a bare response or from page(),
 * which adds the HTML type. The refusals wrap a notice page with their status, and the sign-in
 * lock is too_many with fixed wording. Two small helpers stand beside them, one to compare secrets
 * and one to find a cookie.
 */
#include "serve/course/answers.h"

#include "files/csv.h"
#include "serve/course/pages.h"

#include <openssl/crypto.h>

#include <algorithm>

bool same_secret(const std::string& one, const std::string& other) {
    // CRYPTO_memcmp reads as many bytes from both sides, so the sizes must be equal before it is
    // called.
    return one.size() == other.size() && CRYPTO_memcmp(one.data(), other.data(), one.size()) == 0;
}

http_response page(std::string body, int status) {
    http_response response;
    response.status = status;
    response.body = std::move(body);
    return response.with("Content-Type", "text/html; charset=utf-8");
}

http_response see_other(const std::string& to) {
    http_response response;
    response.status = 303;
    return response.with("Location", to);
}

http_response form_out_of_date() {
    return page(notice_page("Form out of date", "This form is out of date: open your page again."),
                403);
}

http_response too_many(long long wait, std::string_view what, std::string_view otherwise) {
    // Rounded up, so the page does not promise a shorter wait than Retry-After: 61 seconds give
    // 120 / 60 = 2 minutes, 60 give 1.
    const long long minutes = (wait + 59) / 60;
    return page(notice_page("Too many tries",
                            std::string(what) + "; try again in " + std::to_string(minutes) +
                                (minutes == 1 ? " minute" : " minutes") +
                                (otherwise.empty() ? "." : ", or " + std::string(otherwise) + ".")),
                429)
        .with("Retry-After", std::to_string(wait));
}

std::optional<std::string> cookie_of(const http_request& request, std::string_view name) {
    const std::string cookies = request.header("Cookie");
    const std::string prefix = std::string(name) + "=";
    std::size_t at = 0;
    while (at < cookies.size()) {
        // Without a further semicolon find gives npos, which min turns into the end of the text;
        // `at` then passes it and the loop stops.
        const std::size_t end = std::min(cookies.find(';', at), cookies.size());
        const std::string cookie = trimmed(cookies.substr(at, end - at));
        at = end + 1;
        if (cookie.compare(0, prefix.size(), prefix) == 0) {
            return cookie.substr(prefix.size());
        }
    }
    return std::nullopt;
}

http_response too_many_sign_ins(long long wait) {
    return too_many(wait, "Too many failed sign-ins", "ask your instructor to lift the lock");
}
