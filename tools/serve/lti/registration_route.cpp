// LTI Dynamic Registration: the LMS's dialog opens the URL lti show
// printed, the tool reads the LMS's OpenID configuration and registers
// itself there, once per URL.
#include "serve/lti/lti_room.h"

#include "files/kernel_random.h"
#include "files/sha256.h"
#include "files/text.h"
#include "serve/lti/identity.h"
#include "serve/lti/launch_token.h"
#include "serve/lti/pages.h"
#include "serve/lti/registration.h"
#include "serve/lti/roles.h"
#include "serve/site/log.h"
#include "serve/web/page_frame.h"
#include "serve/web/responses.h"
#include "serve/web/same_site.h"
#include "serve/web/site_path.h"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <boost/url/url.hpp>
#include <json/json.h>

#include <algorithm>
#include <sstream>

namespace {

// A refused registration: what the instructor, who pasted the URL, reads
// in the LMS's dialog. Nothing of what the LMS sent is shown: its words on
// this site's page would be the LMS's, not the course's.
http_response not_registered(const http_request& request, int status, const std::string& why) {
    log_about(request.client, "an LTI registration was refused: " + printable_value(why, 300));
    return page(notice_page("Registration refused",
                            "The course was not registered with the LMS: " + why +
                                ". Nothing was kept; once that is put right, paste the "
                                "registration URL that lti show prints into the LMS again."),
                status);
}

} // namespace

// The room only supplies its database, address, title and sender; the steps are in
// registration_answer. The free function of the same name, which register_with_secret calls, is
// the one that stores the platform.
http_response lti_room::register_platform(const http_request& request) {
    return registration_answer(request, home_.database.string(), public_url_, course_.title(),
                               send_);
}

// The checks that need no network come first, then two requests to the LMS, one to read its
// configuration and one to register, and the platform is stored last. Each failure returns at once
// through not_registered, so a platform is never kept half filled.
http_response registration_answer(const http_request& request, const std::string& database,
                                  const std::string& public_url, const std::string& title,
                                  const registration_sender& send) {
    // Only with the secret of the URL `lti show` printed for the instructor.
    const std::string secret = request.query_field("setup");
    // registration_secret draws a secret if the course has none yet, so there is always one to
    // compare with. This first check keeps a caller without it from making the server send
    // anything; it does not spend the secret, which happens only in register_with_secret.
    if (!same_secret(secret, registration_secret(database))) {
        return not_registered(request, 403,
                              "the registration URL is not the course's current one: "
                              "each registers one LMS, once, and lti show prints the "
                              "next");
    }
    if (public_url.empty()) {
        return not_registered(request, 503,
                              "the course server was started without --public-url, "
                              "the https address the LMS reaches");
    }
    const std::string configuration_url = request.query_field("openid_configuration");
    const std::string registration_token = request.query_field("registration_token");
    // The address comes from the query and this server is about to fetch it, so it must pass the
    // rules for a platform's URLs before the first request goes out.
    if (const std::string refused = url_refused(configuration_url); !refused.empty()) {
        return not_registered(request, 400, "the LMS's configuration address " + refused);
    }
    outbound_request read;
    read.url = configuration_url;
    read.headers = {{"Accept", "application/json"}};
    // The token is optional: without one the header is left out, not sent as "Bearer " with
    // nothing after it.
    if (!registration_token.empty()) {
        read.headers.emplace_back("Authorization", "Bearer " + registration_token);
    }
    const outbound_answer configuration = send(read);
    // The failure is looked at before the status, which means something only when an answer came.
    if (!configuration.failure.empty()) {
        return not_registered(
            request, 502, "the LMS's configuration could not be read: " + configuration.failure);
    }
    if (configuration.status != 200) {
        return not_registered(request, 502,
                              "the LMS answered " + std::to_string(configuration.status) +
                                  " when asked for its configuration, not 200");
    }
    // Stays local until both checks have passed: configuration_refused fills in the issuer and
    // URLs, registration_refused the rest.
    lti_platform platform;
    std::string registration_endpoint;
    if (const std::string why = configuration_refused(configuration_url, configuration.body,
                                                      platform, registration_endpoint);
        !why.empty()) {
        return not_registered(request, 502, why);
    }
    outbound_request registering;
    registering.method = "POST";
    // This endpoint was named by the LMS, and configuration_refused has already put it through
    // url_refused.
    registering.url = registration_endpoint;
    registering.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    if (!registration_token.empty()) {
        registering.headers.emplace_back("Authorization", "Bearer " + registration_token);
    }
    registering.body = registration_request(public_url, title);
    const outbound_answer registered = send(registering);
    if (!registered.failure.empty()) {
        return not_registered(request, 502,
                              "the LMS could not be reached to register: " + registered.failure);
    }
    // Any 2xx will do, as a server may answer a creation with 201 as well as 200; a 302 is
    // refused.
    if (registered.status < 200 || registered.status >= 300) {
        return not_registered(request, 502,
                              "the LMS answered " + std::to_string(registered.status) +
                                  " to the registration, refusing it");
    }
    if (const std::string why = registration_refused(registered.body, platform); !why.empty()) {
        return not_registered(request, 502, why);
    }
    // Two requests with one URL can both pass the check at the top, since the LMS is asked in
    // between. The first to get here replaces the secret; the second then finds its own out of
    // date, gets false and is told so.
    if (!register_with_secret(database, platform, secret)) {
        return not_registered(request, 403,
                              "the registration URL was used by another registration "
                              "meanwhile: each registers one LMS, once, and lti show "
                              "prints the next");
    }
    log_about(request.client, "an LMS registered the course: " + printable_value(platform.issuer));
    // The LMS shows this page in its dialog, which the page asks it to close.
    static const std::string closing =
        "(window.opener || window.parent).postMessage({subject: 'org.imsglobal.lti.close'}, '*');";
    // The LMS shows this page in a frame of its own, which the browser allows only if
    // frame-ancestors names the LMS's origin.
    const std::string origin = origin_of(platform.issuer);
    // The inner page call builds the HTML, the outer one the response. With default-src 'none' the
    // script runs only because its hash is listed, and the hash covers exactly the text between
    // the script tags: even a space added there, but not in `closing`, would make the browser
    // block it and the dialog would stay open.
    return page(::page("Registered", paragraph("The course is registered with " + platform.issuer +
                                               " (client ID " + platform.client_id +
                                               "). Close this window if the LMS does not.") +
                                         "<script>" + closing + "</script>\n"))
        .with("Content-Security-Policy",
              "default-src 'none'; style-src 'self'; script-src 'sha256-" +
                  sha256_base64_of_text(closing) + "'; form-action 'self'; frame-ancestors " +
                  "'self' " + origin + "; base-uri 'none'");
}
