#include "serve/web/responses.h"

#include "batch_format.h"
#include "files/kernel_random.h"
#include "files/text.h"
#include "serve/web/page_frame.h"
#include "serve/web/site_path.h"

#include <openssl/crypto.h>

#include <algorithm>

bool same_secret(const std::string& one, const std::string& other) {
    return one.size() == other.size() && CRYPTO_memcmp(one.data(), other.data(), one.size()) == 0;
}

std::string new_form_token() {
    return kernel_random_hex(16);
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
    return response.with("Location", site_path(to));
}

http_response form_out_of_date() {
    return page(notice_page("Form out of date", "This form is out of date: open your page again."),
                403);
}

http_response too_many(long long wait, std::string_view what, std::string_view otherwise) {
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
    const std::string prefix = site_cookie_name(name) + "=";
    std::size_t at = 0;
    while (at < cookies.size()) {
        const std::size_t end = std::min(cookies.find(';', at), cookies.size());
        const std::string cookie = trimmed(cookies.substr(at, end - at));
        at = end + 1;
        if (cookie.compare(0, prefix.size(), prefix) == 0) {
            return cookie.substr(prefix.size());
        }
    }
    return std::nullopt;
}

std::string not_signed_in_for(std::string_view typed_id) {
    // Every student ID has the same count of digits; a spreadsheet or a
    // student drops the leading zeros.
    const bool digits_only =
        !typed_id.empty() &&
        std::all_of(typed_id.begin(), typed_id.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits_only || typed_id.size() >= batch_format::student_id_digits) {
        return not_signed_in;
    }
    return std::string(not_signed_in) +
           " Type your student ID whole, with its leading zeros: it has " +
           std::to_string(batch_format::student_id_digits) + " digits.";
}

http_response too_many_sign_ins(long long wait) {
    return too_many(wait, "Too many failed sign-ins", "ask your instructor to lift the lock");
}

bool has_header(const http_response& response, std::string_view name) {
    return std::any_of(response.headers.begin(), response.headers.end(),
                       [&](const auto& header) { return header.first == name; });
}

http_response with_safety_headers(http_response response, bool secure) {
    // A page an LMS's frame may show says so in its own policy.
    if (!has_header(response, "Content-Security-Policy")) {
        response.with("Content-Security-Policy", content_security_policy())
            .with("X-Frame-Options", "DENY");
    }
    response
        .with("X-Content-Type-Options", "nosniff")
        // No address of this site goes to another; its own forms carry
        // their origin (under no-referrer a browser sends "Origin: null",
        // which a form from another site can send too).
        .with("Referrer-Policy", "same-origin");
    const bool cached =
        std::any_of(response.headers.begin(), response.headers.end(),
                    [](const auto& header) { return header.first == "Cache-Control"; });
    if (!cached) {
        response.with("Cache-Control", "no-store");
    }
    if (secure) {
        // A student who once came over HTTPS is never sent over HTTP again,
        // where a network on the way could read their code.
        response.with("Strict-Transport-Security", "max-age=31536000");
    }
    return response;
}

std::string cookie_across_sites(std::string_view name, const std::string& value,
                                std::int64_t max_age, std::string_view path) {
    // The LMS posts the launch from its own site, and shows the course in
    // its frame: only a cookie that says SameSite=None comes with either,
    // browsers take such a cookie only when it is Secure, and one that is
    // Partitioned is kept apart for each site the course is framed in (and
    // so still taken where a browser blocks other sites' cookies).
    return site_cookie_name(name) + "=" + value + "; Path=" + site_path(path) +
           "; Max-Age=" + std::to_string(max_age) +
           "; HttpOnly; Secure; SameSite=None; Partitioned";
}
