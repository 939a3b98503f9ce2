/*
 * Writes the pages of a two-step confirmation. The first posts a key to the confirmation path in a
 * new window; the second shows the action and posts the same key again with a mark that the user
 * agreed; the third tells how it ended. The key is what links the steps, so both forms carry it in
 * the same hidden field.
 */
#include "serve/course/pages/instructor_pages.h"

#include "serve/web/page_frame.h"
#include "serve/web/site_path.h"

namespace {

// How long an action waits for its confirmation, in words.
std::string within(std::int64_t lifetime) {
    // Whole minutes from a lifetime in seconds, the rest dropped: 600 gives "10 minutes".
    return std::to_string(lifetime / 60) + " minutes";
}

std::string key_field(const std::string& key) {
    return "<input type=\"hidden\" name=\"key\" value=\"" + html_escaped(key) + "\">";
}

} // namespace

std::string confirm_elsewhere_page(const std::string& what, const std::string& key,
                                   std::int64_t lifetime) {
    return page(
        "Confirm in a window of its own",
        paragraph("Not done yet: " + what) +
            "<p>Inside the LMS's page an action takes a second step, in a window that "
            "no other page can cover: a page around this one could have placed the "
            "button under your pointer.</p>\n<form method=\"post\" action=\"" +
            site_path(confirmation_path) + "\" target=\"_blank\">" + key_field(key) +
            "<button type=\"submit\">Open the confirmation</button></form>\n" +
            paragraph("Nothing is done until you confirm there, within " + within(lifetime) + "."));
}

std::string confirmation_page(const std::string& what, const std::string& key) {
    // This form goes to the same path as the one that opens the window; the confirmed field is
    // what tells the two posts apart.
    return page("Confirm", paragraph(what) + "<form method=\"post\" action=\"" +
                               site_path(confirmation_path) + "\">" + key_field(key) +
                               "<input type=\"hidden\" name=\"confirmed\" value=\"yes\">"
                               "<button type=\"submit\">Confirm</button></form>\n"
                               "<p>Nothing is done until you confirm: close this window to do "
                               "nothing.</p>\n");
}

std::string confirmed_page(const std::string& notice, bool refused, std::int64_t lifetime) {
    // An empty notice stands for nothing waiting under the key. It is settled first, so refused
    // has no effect then.
    if (notice.empty()) {
        return page("Nothing to confirm",
                    notice_line("Nothing waits for a confirmation here: it was confirmed "
                                "already, or asked for more than " +
                                within(lifetime) + " ago. Ask for it again on the course's page."));
    }
    return page(refused ? "Not done" : "Done",
                notice_line(notice) +
                    (refused ? "<p>Close this window, and ask again on the course's page.</p>\n"
                             : "<p>Reload the course's page in the LMS to see it, and close "
                               "this window.</p>\n"));
}
