#pragma once

#include <string>
#include <string_view>

// The pages of a launch from an LMS course that is not connected to the
// batch yet, and of an instructor's Deep Linking request.

// After an LMS's launch from a user the course does not know yet: their
// student ID and access code, asked once, bind them; `ticket` names the
// launch. `notice` (may be empty) is one line above the form, and
// `student_id` the ID it holds already.
std::string lti_binding_page(const std::string& ticket, std::string_view notice,
                             std::string_view student_id = "");

// To a launch's user who does not teach there: what to tell the instructor.
std::string lti_not_connected_page(std::string_view title, std::string_view label);

// To an instructor of the LMS course: the course named as the LMS names it,
// and the instructor's token asked, which connects it (POST /lti/connect,
// the form field `token`, with `ticket` naming the launch). `notice` (may be
// empty) is one line above the form.
// `action`: where the form goes, when not the batch's own route (a site's
// root). `deep_linking`: the activity to be chosen is the token's batch.
std::string lti_connect_page(const std::string& ticket, std::string_view title,
                             std::string_view label, std::string_view notice,
                             const std::string& action = "", bool deep_linking = false);

// A verified launch whose browser kept the state's cookie back from the
// LMS's frame, taken on by `ticket` in a window of its own (POST `action`).
std::string lti_window_page(const std::string& ticket, const std::string& action);

// One button that takes the signed Deep Linking response `jwt` back to the
// LMS's `return_url`: the course, as content named `title`.
std::string lti_deep_link_page(const std::string& return_url, const std::string& jwt,
                               std::string_view title);
