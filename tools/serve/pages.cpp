#include "serve/pages.h"

#include <openssl/evp.h>

namespace {

constexpr std::string_view style = "body{font-family:sans-serif;max-width:40em;margin:1em auto;"
                                   "padding:0 1em;line-height:1.4}"
                                   "input,button{font-size:1em;padding:.4em;margin:.2em 0}"
                                   "table{border-collapse:collapse}"
                                   "td,th{border:1px solid #999;padding:.2em .5em;text-align:left}"
                                   ".notice{font-weight:bold}";

std::string style_digest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(style.data(), style.size(), digest, &length, EVP_sha256(), nullptr);
    unsigned char encoded[2 * EVP_MAX_MD_SIZE];
    const int size = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
    return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(size));
}

std::string page(std::string_view title, const std::string& body, bool refreshed = false) {
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">" +
           std::string(refreshed ? "<meta http-equiv=\"refresh\" content=\"10\">" : "") +
           "<title>" + html_escaped(title) + "</title><style>" + std::string(style) +
           "</style></head>\n<body><h1>" + html_escaped(title) + "</h1>\n" + body +
           "</body></html>\n";
}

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

} // namespace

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
    static const std::string policy = "default-src 'none'; style-src 'sha256-" + style_digest() +
                                      "'; form-action 'self'; frame-ancestors 'none'; "
                                      "base-uri 'none'";
    return policy;
}

std::string sign_in_page(std::string_view notice) {
    return page("Sign in",
                notice_line(notice) +
                    "<p>Sign in with your student ID and the access code your instructor sent "
                    "you.</p>\n<form method=\"post\" action=\"/sign-in\">\n"
                    "<p><label>Student ID<br><input name=\"student_id\" inputmode=\"numeric\" "
                    "autocomplete=\"username\" required></label></p>\n"
                    "<p><label>Access code<br><input name=\"access_code\" "
                    "autocomplete=\"current-password\" autocapitalize=\"none\" "
                    "spellcheck=\"false\" required></label></p>\n"
                    "<p><button type=\"submit\">Sign in</button></p>\n</form>\n");
}

std::string student_page(const student_view& view) {
    std::string body =
        "<p>Signed in as student ID " + html_escaped(view.student_id) + ".</p>\n" +
        sign_out_form(view.form_token) + "<h2>Your program</h2>\n<p><a href=\"/student/bundle\">" +
        html_escaped(view.bundle) +
        "</a>: your own login program, with a note on how to run "
        "it.</p>\n<h2>Hand in your password</h2>\n"
        "<p>Your password is the one word your own program accepts. Your instructor gives it "
        "to you, or asks you to find it in your program.</p>\n"
        "<form method=\"post\" action=\"/student/answers\">" +
        hidden_token(view.form_token) +
        "<p><label>Password<br><input name=\"answer\" autocomplete=\"off\" "
        "autocapitalize=\"none\" spellcheck=\"false\" required></label></p>\n"
        "<p><button type=\"submit\">Hand in</button></p>\n</form>\n<h2>Your hand-ins</h2>\n";
    if (view.hand_ins.empty()) {
        body += "<p>None yet.</p>\n";
    } else {
        body += "<table><tr><th>Handed in (UTC)</th><th>Result</th></tr>\n";
        for (auto each = view.hand_ins.rbegin(); each != view.hand_ins.rend(); ++each) {
            body += "<tr><td>" + html_escaped(each->at) + "</td><td>" +
                    (each->correct ? "correct" : "not correct") + "</td></tr>\n";
        }
        body += "</table>\n";
    }
    return page("Your login program", body);
}

std::string instructor_sign_in_page(std::string_view notice) {
    return page("Instructor",
                notice_line(notice) +
                    "<form method=\"post\" action=\"/instructor/sign-in\">\n"
                    "<p><label>Token, from instructor_token.txt in the batch folder<br>"
                    "<input name=\"token\" type=\"password\" autocomplete=\"off\" "
                    "required></label></p>\n"
                    "<p><button type=\"submit\">Sign in</button></p>\n</form>\n");
}

std::string instructor_page(const std::vector<std::vector<std::string>>& table,
                            const std::string& form_token) {
    std::string body = sign_out_form(form_token) +
                       "<p><a href=\"/instructor/grades.csv\">grades.csv</a>: the grades so far, "
                       "one row per student. This page shows them anew every 10 seconds.</p>\n"
                       "<table>\n";
    for (std::size_t row = 0; row < table.size(); ++row) {
        const char* cell = row == 0 ? "th" : "td";
        body += "<tr>";
        for (const std::string& value : table[row]) {
            body += std::string("<") + cell + ">" + html_escaped(value) + "</" + cell + ">";
        }
        body += "</tr>\n";
    }
    return page("The class", body + "</table>\n", true);
}

std::string notice_page(std::string_view title, std::string_view line) {
    return page(title, notice_line(line) + "<p><a href=\"/\">Back to the start</a></p>\n");
}
