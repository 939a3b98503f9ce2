// The LMSs that launch a course through LTI 1.3, registered from the command
// line, and the tool's own key: what the instructor pastes into an LMS, and
// the key set the LMS fetches, read back by an independent JOSE library.
#include "loopback_cases.h"
#include "serve/lti/platforms.h"
#include "serve/site/absolute_url.h"
#include "served_batch.h"

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

using lti_test = served_batch_test;

// `lti add` for the batch with `options`, each an option and its value.
run_result lti_add(const fs::path& batch, const std::vector<std::string>& options) {
    // The options stay a flat list, not a map, so that an option can be given twice, as the second
    // platform's two `--deployment-id` values are, and keep its order.
    std::vector<std::string> arguments{"lti", "add", batch.string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return run_tool(arguments);
}

// The complete set of options that the refusals below vary by one value at a time, so that a
// failure can only come from that value. Names and values alternate, which `with` depends on.
const std::vector<std::string> canvas = {
    "--issuer",        "https://canvas.instructure.com",
    "--client-id",     "10000000000001",
    "--deployment-id", "1:4dde05e8ca1973bcca9bffc13e1548820eee93a3",
    "--auth-url",      "https://sso.canvaslms.com/api/lti/authorize_redirect",
    "--token-url",     "https://sso.canvaslms.com/login/oauth2/token",
    "--keyset-url",    "https://sso.canvaslms.com/api/lti/security/jwks"};

// `options` with the value of `name` replaced by `value`, or left out
// with it when `value` is empty.
std::vector<std::string> with(std::vector<std::string> options, const std::string& name,
                              const std::string& value) {
    // `name` must be among the options, since the end iterator has no value after it to replace or
    // erase. Only the first match is changed, so an option given twice would keep its second
    // value.
    const auto at = std::find(options.begin(), options.end(), name);
    if (value.empty()) {
        // Name and value go together. Were the value alone erased, the name of the next option
        // would stand where this one's value belongs.
        options.erase(at, at + 2);
    } else {
        *(at + 1) = value;
    }
    // The list was taken by value, so this is a changed copy, and `canvas` stays whole for the
    // next case.
    return options;
}

// Goes from refusals, which must leave no trace, through three registrations to what `lti show`
// prints. The order matters: once a registration has succeeded, the checks that no database or key
// exists could no longer hold.
TEST_F(lti_test, registers_a_platform_only_with_urls_it_can_trust) {
    // Exit status 1 stands for an option whose value is refused, 2 for a command line that lacks a
    // required option.
    const struct {
        const char* name;
        std::vector<std::string> options;
        int exit_status;
        // A part of the error text. For a missing option it is just the option's name, so the rest
        // of that message may change freely.
        const char* says;
    } refused[] = {
        {"an issuer over http", with(canvas, "--issuer", "http://canvas.instructure.com"), 1,
         "--issuer: http://canvas.instructure.com is not https"},
        {"an auth URL of another scheme", with(canvas, "--auth-url", "ftp://lms.example.edu/a"), 1,
         "--auth-url: ftp://lms.example.edu/a is not https"},
        {"a keyset URL that is none", with(canvas, "--keyset-url", "jwks.json"), 1,
         "--keyset-url: jwks.json is no absolute URL with a host"},
        {"no deployment", with(canvas, "--deployment-id", ""), 2, "--deployment-id"},
        {"no token URL", with(canvas, "--token-url", ""), 2, "--token-url"},
    };
    // The cases share one batch directory, so a file left by one refusal would fail the cases
    // after it too.
    for (const auto& each : refused) {
        SCOPED_TRACE(each.name);
        const run_result run = lti_add(batch_, each.options);
        EXPECT_EQ(run.exit_status, each.exit_status);
        EXPECT_NE(run.errors.find(each.says), std::string::npos) << run.errors;
        // The options have to be judged before the database is opened or the key made. A refusal
        // that came later would leave one of the two files behind.
        EXPECT_FALSE(fs::exists(batch_ / "course.sqlite")) << "nothing kept";
        EXPECT_FALSE(fs::exists(batch_ / "lti_tool_key.jwk"));
    }
    // A subcommand that `lti` does not know counts as a wrong command line, hence 2 and not 1.
    EXPECT_EQ(run_tool({"lti", "remove", batch_.string()}).exit_status, 2);

    // Registered, registered again with another deployment (replaced, not
    // added), and a second LMS on the loopback, as a test's platform is.
    ASSERT_EQ(lti_add(batch_, canvas).exit_status, 0);
    // Issuer and client ID are those of the registration before, and only the deployment differs.
    // The output below therefore has a single Canvas platform, with `2:second` and without the
    // first deployment ID.
    ASSERT_EQ(lti_add(batch_, with(canvas, "--deployment-id", "2:second")).exit_status, 0);
    // Covers what the first platform does not: two deployments for one platform, plain http with a
    // port, and an IPv6 loopback address in brackets for one URL while the others use IPv4.
    const std::vector<std::string> moodle = {
        "--issuer",        "http://127.0.0.1:9443",
        "--client-id",     "aBcD",
        "--deployment-id", "3",
        "--deployment-id", "4",
        "--auth-url",      "http://127.0.0.1:9443/mod/lti/auth.php",
        "--token-url",     "http://127.0.0.1:9443/mod/lti/token.php",
        "--keyset-url",    "http://[::1]:9443/mod/lti/certs.php"};
    ASSERT_EQ(lti_add(batch_, moodle).exit_status, 0);

    // Registering works without a public address, but showing does not, since the URLs to paste
    // into an LMS are built from it. The same command succeeds once `public_url.txt` is written.
    EXPECT_EQ(run_tool({"lti", "show", batch_.string()}).exit_status, 1)
        << "no address the LMS reaches yet";
    start(); // which makes the instructor's token, never to be shown
    // The address has a path of its own, and the file ends in a newline. The URLs expected below
    // keep the path, as in `/login-gate/lti/login`, and must not carry the newline.
    write("batch/public_url.txt", "https://course.example.edu/login-gate/\n");
    const run_result shown = run_tool({"lti", "show", batch_.string()});
    ASSERT_EQ(shown.exit_status, 0) << shown.errors;
    const std::string key = read_file(batch_ / "lti_tool_key.jwk");
    // The 7 skips the characters of `"kid":"` itself. A SHA-256 thumbprint has 32 bytes, which
    // unpadded base64url writes in 43 characters.
    const std::string kid = key.substr(key.find("\"kid\":\"") + 7, 43);
    const std::string registration = "dynamic registration URL: "
                                     "https://course.example.edu/login-gate/lti/register?setup=";
    // The secret cannot be known beforehand, so it is cut out of the output, right after the fixed
    // text, and put back into the expected text below.
    const std::size_t secret_at = shown.output.find(registration) + registration.size();
    const std::string secret = shown.output.substr(secret_at, 32);
    // No character outside the hexadecimal digits may be found. The length is checked by the
    // comparison below, where a newline must follow the 32 characters directly.
    EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos) << secret;
    // The comparison below takes the secret from the output itself, so it could not tell if the
    // token stood in its place. This search can.
    EXPECT_EQ(shown.output.find(token()), std::string::npos) << "the token is not shown";
    // Compared as a whole, so that an additional line, a lost one or a changed order fails. Canvas
    // is still platform 1 after its replacement, and neither platform was registered with an
    // option about trust, so both say no.
    EXPECT_EQ(shown.output,
              "login initiation URL: https://course.example.edu/login-gate/lti/login\n"
              "redirect URI: https://course.example.edu/login-gate/lti/launch\n"
              "keyset URL: https://course.example.edu/login-gate/lti/keys\n" +
                  registration + secret +
                  "\n"
                  "key ID: " +
                  kid +
                  "\n"
                  "platform 1 issuer: https://canvas.instructure.com\n"
                  "platform 1 client ID: 10000000000001\n"
                  "platform 1 deployment ID: 2:second\n"
                  "platform 1 auth URL: https://sso.canvaslms.com/api/lti/authorize_redirect\n"
                  "platform 1 token URL: https://sso.canvaslms.com/login/oauth2/token\n"
                  "platform 1 keyset URL: https://sso.canvaslms.com/api/lti/security/jwks\n"
                  "platform 1 trusts its ID numbers and e-mails: no\n"
                  "platform 2 issuer: http://127.0.0.1:9443\n"
                  "platform 2 client ID: aBcD\n"
                  "platform 2 deployment ID: 3\n"
                  "platform 2 deployment ID: 4\n"
                  "platform 2 auth URL: http://127.0.0.1:9443/mod/lti/auth.php\n"
                  "platform 2 token URL: http://127.0.0.1:9443/mod/lti/token.php\n"
                  "platform 2 keyset URL: http://[::1]:9443/mod/lti/certs.php\n"
                  "platform 2 trusts its ID numbers and e-mails: no\n");
}

// Plain http to a test's LMS on this machine: an address of the loopback, and
// nothing that a resolver or a student's DNS could send elsewhere.
TEST_F(lti_test, registers_plain_http_only_on_a_loopback_address) {
    // All hosts are registered into the same batch, where the accepted ones add up for the check
    // after the loop.
    for (const loopback_case& each : loopback_cases) {
        SCOPED_TRACE(each.host);
        const std::string issuer = std::string("http://") + each.host + ":9443";
        const run_result run = lti_add(batch_, with(canvas, "--issuer", issuer));
        if (each.taken) {
            EXPECT_EQ(run.exit_status, 0) << run.errors;
        } else {
            EXPECT_EQ(run.exit_status, 1);
            // Ends in `is no` because that begins both refusals, `is not https` for a host that is
            // not loopback and `is no absolute URL` for one that cannot be read.
            EXPECT_NE(run.errors.find("--issuer: " + issuer + " is no"), std::string::npos)
                << run.errors;
        }
    }
    std::vector<std::string> issuers;
    // Reads the database itself, since an exit status alone would not show that a refused host was
    // kept after all.
    for (const lti_platform& platform : registered_platforms((batch_ / "course.sqlite").string())) {
        issuers.push_back(platform.issuer);
    }
    // The client ID was the same each time, yet three platforms are expected: another issuer makes
    // another platform and does not replace the one before.
    EXPECT_EQ(issuers,
              (std::vector<std::string>{"http://127.0.0.1:9443", "http://127.255.255.254:9443",
                                        "http://[::1]:9443"}));
}

// The key set an LMS fetches holds the tool's public key alone, named by its
// RFC 7638 thumbprint, as jwcrypto (Debian's) computes it.
TEST_F(lti_test, serves_its_public_key_named_by_its_thumbprint) {
    // The server is held in a variable until the test ends, because it is asked for the keys
    // twice.
    const auto server = start();
    const httplib::Result keys = server->client()->Get("/lti/keys");
    ASSERT_EQ(keys->status, 200);
    EXPECT_EQ(keys->get_header_value("Content-Type"), "application/json");
    const fs::path key = batch_ / "lti_tool_key.jwk";
    struct stat kept {};
    ASSERT_EQ(stat(key.c_str(), &kept), 0) << "made on first need";
    // The mask drops the file type bits that `st_mode` also carries. What remains must let the
    // owner alone read and write, as the file holds the private key.
    EXPECT_EQ(kept.st_mode & 0777, 0600U);

    // The script reads the served body from standard input. An assertion that fails ends it with a
    // nonzero status and a traceback, which the check after it prints; if all hold, it prints the
    // key ID.
    const run_result read = run_with_input(
        {"/usr/bin/python3", "-c",
         "import json, sys\n"
         "from jwcrypto import jwk\n"
         "keys = json.load(sys.stdin)['keys']\n"
         "assert len(keys) == 1, keys\n"
         "key = jwk.JWK(**keys[0])\n"
         "assert not key.has_private, 'the private part is served'\n"
         "assert key.key_type == 'RSA' and key.get_op_key('verify').key_size >= 2048\n"
         "assert keys[0]['kid'] == key.thumbprint(), (keys[0]['kid'], key.thumbprint())\n"
         "assert keys[0]['alg'] == 'RS256' and keys[0]['use'] == 'sig'\n"
         "print(keys[0]['kid'])\n"},
        keys->body);
    ASSERT_EQ(read.exit_status, 0) << read.errors;
    // The printed line ends in a newline, so only its 43 characters of key ID are looked for in
    // the key file.
    EXPECT_NE(read_file(key).find("\"kid\":\"" + read.output.substr(0, 43) + "\""),
              std::string::npos)
        << "the key kept is the key served";
    EXPECT_EQ(server->client()->Get("/lti/keys")->body, keys->body) << "the same key each time";
    // `d` is the JWK member that holds an RSA key's private exponent, so its quoted name in the
    // log would mean that the private key was written there.
    EXPECT_EQ(read_file(log_).find("\"d\""), std::string::npos) << "never logged";
}

// A launch is this course's when its target is at or under the course's
// address: of its origin, and below its path segment by segment, read as
// URLs are read, never as texts that begin alike.
TEST(is_under, the_course_address_by_origin_and_path_segments) {
    // Dot segments are resolved before paths are compared: `/lab-1/../lab-2/lti/launch` is
    // `/lab-2/lti/launch` and not under `/lab-1/`, while `/x/../lab-1/lti/launch` is. Whole
    // segments must match, so `lab-10` is not under `lab-1`, though its text begins alike.
    const struct {
        // The origin counts as scheme, host and port. Host and scheme match in any case, and a
        // missing or empty port is 443 for https, but http on port 443 is still another origin.
        const char* url;
        // With or without a slash at its end, the base means the same. A base that is empty or has
        // a user name in it has nothing under it, and such a URL is under nothing.
        const char* base;
        bool under;
    } cases[] = {
        {"https://course.example.edu/lab-1/lti/launch", "https://course.example.edu/lab-1/", true},
        {"https://course.example.edu/lab-1/lti/launch", "https://course.example.edu/lab-1", true},
        {"https://course.example.edu/lab-1", "https://course.example.edu/lab-1/", true},
        {"https://course.example.edu/lab-1/", "https://course.example.edu/lab-1", true},
        {"https://course.example.edu/lab-10/lti/launch", "https://course.example.edu/lab-1", false},
        {"https://course.example.edu/lab-10/lti/launch", "https://course.example.edu/lab-1/",
         false},
        {"https://course.example.edu/lab/lti/launch", "https://course.example.edu/lab-1/", false},
        {"https://course.example.edu/lab-2/lti/launch", "https://course.example.edu/lab-1/", false},
        {"https://course.example.edu/lab-1/../lab-2/lti/launch",
         "https://course.example.edu/lab-1/", false},
        {"https://course.example.edu/lab-1/%2E%2E/lab-2/lti/launch",
         "https://course.example.edu/lab-1/", false},
        // An encoded slash is a slash, to the proxy in front as to this check.
        {"https://course.example.edu/lab-1%2Flti/launch", "https://course.example.edu/lab-1/",
         true},
        {"https://course.example.edu/lab-1%2F..%2Flab-2/lti", "https://course.example.edu/lab-1/",
         false},
        {"https://course.example.edu/x/../lab-1/lti/launch", "https://course.example.edu/lab-1/",
         true},
        {"https://course.example.edu/%6Cab-1/lti/launch", "https://course.example.edu/lab-1/",
         true},
        {"https://course.example.edu/lab-1/lti/launch?x=/lab-2",
         "https://course.example.edu/lab-1/", true},
        {"https://COURSE.Example.edu:443/lab-1/lti", "https://course.example.edu/lab-1/", true},
        {"HTTPS://course.example.edu/lab-1/lti", "https://course.example.edu/lab-1/", true},
        {"https://course.example.edu:/lab-1/lti", "https://course.example.edu/lab-1/", true},
        {"https://course.example.edu/anything", "https://course.example.edu/", true},
        {"https://course.example.edu", "https://course.example.edu/", true},
        {"https://course.example.edu/lab-1/lti", "https://course.example.edu:8443/lab-1/", false},
        {"https://course.example.edu:8443/lab-1/lti", "https://course.example.edu:8443/lab-1/",
         true},
        {"http://course.example.edu/lab-1/lti", "https://course.example.edu/lab-1/", false},
        {"http://course.example.edu:443/lab-1/lti", "https://course.example.edu/lab-1/", false},
        {"https://course.example.edu.evil.example/lab-1/", "https://course.example.edu/lab-1/",
         false},
        {"https://evil.example/course.example.edu/lab-1/", "https://course.example.edu/lab-1/",
         false},
        {"https://course.example.edu@evil.example/lab-1/", "https://course.example.edu/lab-1/",
         false},
        {"https://student@course.example.edu/lab-1/", "https://course.example.edu/lab-1/", false},
        {"https://course.example.edu/lab-1/", "https://student@course.example.edu/lab-1/", false},
        {"/lab-1/lti/launch", "https://course.example.edu/lab-1/", false},
        {"course.example.edu/lab-1/lti/launch", "https://course.example.edu/lab-1/", false},
        {"", "https://course.example.edu/", false},
        {"https://course.example.edu/", "", false},
    };
    // Each pair is printed when it fails and the loop goes on, so one run shows every case that
    // broke.
    for (const auto& each : cases) {
        EXPECT_EQ(is_under(each.url, each.base), each.under) << each.url << " under " << each.base;
    }
}

} // namespace
