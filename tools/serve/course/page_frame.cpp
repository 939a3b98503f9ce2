/*
 * Builds the HTML that pages share: the frame with its title and inline style, small fragments
 * such as notices, cells and forms, and the policy text that goes with them. The fragments escape
 * the text they are given, while page takes its body as finished HTML, so whoever assembles a body
 * must escape what goes into it. The policy names the digest of the very style string that page
 * writes out, which ties the two together.
 */
#include "serve/course/page_frame.h"

#include <openssl/evp.h>

namespace {

// page writes these bytes between the style tags with nothing added. A single extra space there
// would no longer match the digest, and browsers would drop the styling.
constexpr std::string_view style = "body{font-family:sans-serif;max-width:40em;margin:1em auto;"
                                   "padding:0 1em;line-height:1.4}"
                                   "input,button{font-size:1em;padding:.4em;margin:.2em 0}"
                                   "table{border-collapse:collapse}"
                                   "td,th{border:1px solid #999;padding:.2em .5em;text-align:left;"
                                   "overflow-wrap:anywhere}"
                                   ".notice{font-weight:bold}"
                                   "body.wide{max-width:64em}"
                                   "tr.shared td{background:#fdd}";

// SHA-256 gives 32 bytes, which base64 turns into 44 characters. EVP_EncodeBlock also writes a
// closing NUL that its return value leaves out; the buffer of twice the largest digest has room
// for both.
std::string style_digest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(style.data(), style.size(), digest, &length, EVP_sha256(), nullptr);
    unsigned char encoded[2 * EVP_MAX_MD_SIZE];
    const int size = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
    return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(size));
}

} // namespace

// Replacements are appended and not read again, so an ampersand is escaped once per call; escaping
// a text twice would show entities to the reader. With both kinds of quote covered, the result
// also fits inside a quoted attribute.
std::string html_escaped(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

const std::string& content_security_policy() {
    // Built on the first call and kept, so the digest is computed once.
    static const std::string policy = "default-src 'none'; style-src 'sha256-" + style_digest() +
                                      "'; form-action 'self'; frame-ancestors 'none'; "
                                      "base-uri 'none'";
    return policy;
}

std::string page(std::string_view title, const std::string& body, layout shape) {
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">" +
           std::string(shape == layout::wide_refreshed
                           ? "<meta http-equiv=\"refresh\" content=\"10\">"
                       : shape == layout::signed_out
                           ? "<meta http-equiv=\"refresh\" content=\"0; url=/signed-out\">"
                           : "") +
           "<title>" + html_escaped(title) + "</title><style>" + std::string(style) +
           "</style></head>\n<body" +
           (shape == layout::wide || shape == layout::wide_refreshed ? " class=\"wide\"" : "") +
           "><h1>" + html_escaped(title) + "</h1>\n" + body + "</body></html>\n";
}

std::string paragraph(const std::string& text) {
    return "<p>" + html_escaped(text) + "</p>\n";
}

std::string time_cell(const std::optional<unix_seconds>& at) {
    // An absent time still gives a cell, so the columns after it stay in place.
    return "<td>" + (at ? html_escaped(page_time_to_the_second(*at)) : std::string()) + "</td>";
}

// An ID as one segment of a path: every byte but letters and digits escaped.

std::string notice_line(std::string_view notice) {
    return notice.empty() ? "" : "<p class=\"notice\">" + html_escaped(notice) + "</p>\n";
}

std::string hidden_token(const std::string& form_token) {
    return "<input type=\"hidden\" name=\"form_token\" value=\"" + html_escaped(form_token) + "\">";
}

std::string sign_out_form(const std::string& form_token) {
    return "<form method=\"post\" action=\"/sign-out\">" + hidden_token(form_token) +
           "<button type=\"submit\">Sign out</button></form>\n";
}
