/*
 * Builds whole HTML pages and their small parts as strings. page() escapes the two titles itself
 * but puts `body` in as it stands, so whatever makes a body must escape its own texts, as the
 * helpers here do. The course's title comes from the place being answered, if there is one, and
 * otherwise from a string kept for the process.
 */
#include "serve/web/page_frame.h"

#include "files/sha256.h"
#include "serve/web/site_path.h"
#include "serve/web/site_place.h"
#include "style_sheet.h"

namespace {

// The course's title, at the top of every page: set once, before the
// first page is made.
std::string& process_title() {
    // The reference lets name_the_course write what course_title reads. No lock guards it, so the
    // write has to be over before other threads make pages.
    static std::string title;
    return title;
}

const std::string& course_title() {
    const site_place* answering = place_answered();
    return answering != nullptr ? answering->title : process_title();
}

// A page that goes on at once to the site's `path`.
std::string refresh_to(std::string_view path) {
    // The path is not escaped; page() passes only fixed ones.
    return "<meta http-equiv=\"refresh\" content=\"0; url=" + site_path(path) + "\">";
}

} // namespace

void name_the_course(const std::string& title) {
    if (place_answered() == nullptr) { // else the place of a site's batch rules
        process_title() = title;
    }
}

std::string_view style_sheet_text() {
    return style_sheet;
}

std::string style_sheet_path() {
    // Named by its contents: cached for a year, and a changed sheet is a new name.
    static const std::string version = sha256_of_text(std::string(style_sheet)).substr(0, 16);
    // Only the hash is kept between calls, while site_path is asked each time.
    return site_path("/style.css?v=" + version);
}

std::string html_escaped(std::string_view text) {
    std::string escaped;
    // One pass over the input, so the ampersand of an entity just written is not escaped again.
    // Escaping a text twice would show the entity's letters to the reader. Both kinds of quote are
    // replaced, so the result also fits inside a quoted attribute.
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
    // default-src does not cover form-action, frame-ancestors or base-uri, so each is named.
    // Scripts, images and inline styles are all blocked: a page that needs one needs another
    // policy.
    static const std::string policy = "default-src 'none'; style-src 'self'; form-action 'self'; "
                                      "frame-ancestors 'none'; base-uri 'none'";
    return policy;
}

std::string page(std::string_view title, const std::string& body, layout shape) {
    const std::string& heading = course_title();
    // Narrow and wide pages get no refresh. The title "Sign in" under the course "Security 101"
    // gives "Sign in – Security 101" in the browser's tab; with no course title the dash goes too.
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">" +
           std::string(shape == layout::signed_out ? refresh_to("/signed-out")
                       : shape == layout::instructor_signed_out
                           ? refresh_to("/signed-out?instructor")
                       : shape == layout::launched_student    ? refresh_to("/student")
                       : shape == layout::launched_instructor ? refresh_to("/instructor")
                                                              : "") +
           "<title>" + html_escaped(title) +
           (heading.empty() ? "" : " – " + html_escaped(heading)) +
           "</title><link rel=\"stylesheet\" href=\"" + style_sheet_path() + "\"></head>\n<body" +
           (shape == layout::wide ? " class=\"wide\"" : "") + ">\n<header><p>" +
           html_escaped(heading) + "</p></header>\n<main>\n<h1>" + html_escaped(title) + "</h1>\n" +
           body + "</main>\n</body></html>\n";
}

std::string paragraph(const std::string& text) {
    return "<p>" + html_escaped(text) + "</p>\n";
}

std::string time_cell(const std::optional<unix_seconds>& at) {
    // A missing time still makes a cell, so the row's later columns keep their places.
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
    return "<form method=\"post\" action=\"" + site_path("/sign-out") + "\">" +
           hidden_token(form_token) + "<button type=\"submit\">Sign out</button></form>\n";
}

std::string notice_page(std::string_view title, std::string_view line) {
    // Both arguments are plain text: page() escapes the title and notice_line the line, so markup
    // in them would show as typed.
    return page(title, notice_line(line) + "<p><a href=\"" + site_path("/") +
                           "\">Back to the start</a></p>\n");
}
