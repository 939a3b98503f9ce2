// `login_gate_batch lti`: the LMSs that launch the course through LTI 1.3,
// registered for a batch, and what the instructor pastes into each.
#include "base/course_time.h"
#include "base/refusal.h"
#include "batch/batch.h"
#include "batch/students_table.h"
#include "commands/command.h"
#include "files/whole_folder.h"
#include "serve/course/store/record.h"
#include "serve/footing/outbound.h"
#include "serve/lti/class_list.h"
#include "serve/lti/class_report.h"
#include "serve/lti/connected_courses.h"
#include "serve/lti/platforms.h"
#include "serve/lti/registration.h"
#include "serve/lti/site_home.h"
#include "serve/lti/site_store.h"
#include "serve/lti/store.h"
#include "serve/lti/tool_key.h"

#include <algorithm>
#include <iostream>

namespace {

// The batch in `dir`, which must not be one of a site's: there the site's
// registration serves it, and one of its own would be none.
batch batch_served_alone(const std::string& dir) {
    // Both add and show come through here when no site is given, so neither works on an identity
    // that launches of the batch would not use.
    batch folder = read_whole_batch(dir);
    if (const std::optional<lti_home> home = site_home_of_batch(folder.dir)) {
        // key_dir is the hidden folder inside the site's folder, so its parent is the folder that
        // --site takes.
        const std::filesystem::path site = home->key_dir.parent_path();
        throw refusal(folder.dir.string() + ": is a batch of the site " + site.string() +
                      ", launched through the site's one registration; use lti add --site " +
                      site.string() + " or lti show --site " + site.string());
    }
    return folder;
}

// The site folder `dir` names: a folder that is there.
std::filesystem::path site_folder(const std::string& dir) {
    // Checked before a home is made in it, so that a mistyped path is refused rather than turned
    // into a new site.
    if (dir.empty() || !std::filesystem::is_directory(dir)) {
        throw refusal("--site " + dir +
                      ": is no folder; give the folder whose batches the site serves");
    }
    return std::filesystem::path(dir);
}

// The options whose values must pass url_refused; the client ID and the deployment IDs are plain
// text and stay out.
const std::vector<std::string> platform_urls = {"--issuer", "--auth-url", "--token-url",
                                                "--keyset-url"};

// Works in two halves: the options and URLs are all checked first, and only then is the platform
// registered and the tool's key made. A new check belongs before register_platform, so that a
// refused call registers nothing.
int add(const parsed_arguments& parsed, std::ostream& out) {
    const std::vector<std::string> options = {"--issuer", "--client-id", "--auth-url",
                                              "--token-url", "--keyset-url"};
    for (const std::string& name : options) {
        // The empty fallback makes an option left out and one given an empty value the same case.
        if (parsed.option(name, "").empty()) {
            throw usage_error("lti add takes " + name);
        }
    }
    const std::vector<std::string> deployments = parsed.values("--deployment-id");
    // One empty ID among several refuses the whole call, rather than registering the others
    // without it.
    if (deployments.empty() || std::any_of(deployments.begin(), deployments.end(),
                                           [](const std::string& each) { return each.empty(); })) {
        throw usage_error("lti add takes --deployment-id, once for each deployment");
    }
    for (const std::string& name : platform_urls) {
        const std::string url = parsed.option(name, "");
        // url_refused returns the reason as text, and an empty text for a URL that may be used.
        // The reason is worded to follow the URL in the message.
        if (const std::string why = url_refused(url); !why.empty()) {
            throw refusal(name + ": " + url + " " + why + "; nothing was registered");
        }
    }
    // Filled by position: the three URLs at the end are all strings, so two of them swapped would
    // still compile and be registered the wrong way round. Their order here must follow the fields
    // of lti_platform.
    const lti_platform platform{parsed.option("--issuer", ""),
                                parsed.option("--client-id", ""),
                                deployments,
                                parsed.option("--auth-url", ""),
                                parsed.option("--token-url", ""),
                                parsed.option("--keyset-url", ""),
                                parsed.given("--trust-lms-ids")};
    const std::string site = parsed.option("--site", "");
    std::filesystem::path dir;
    lti_home home;
    // A batch served alone has its key and its database in its own folder; a site has a home of
    // its own, shared by its batches. The steps after this work on home alone and need not know
    // which of the two it is.
    if (site.empty()) {
        dir = batch_served_alone(parsed.operands[1]).dir;
        home = {dir, dir / course_database_file};
    } else {
        dir = site_folder(site);
        home = made_site_lti_home(dir);
    }
    // Comes before the key: should making the key fail, the platform is already kept, and running
    // the same add again replaces it and tries the key once more.
    register_platform(home.database.string(), platform);
    tool_key::of(home.key_dir); // made now, while the instructor is there, not at a launch
    // What has to follow \"lti show\" in the hint below: for a batch in courses/a it is courses/a,
    // for a site in courses it is --site courses.
    const std::string shown = site.empty() ? dir.string() : "--site " + dir.string();
    out << "registered " << platform.issuer << " (client ID " << platform.client_id << ") for "
        << (site.empty() ? "" : "every batch of the site ") << dir.string() << "; lti show "
        << shown << " prints what to paste into it\n";
    return 0;
}

// What to paste into an LMS for the tool whose identity is at `home`,
// served at the address kept in `url_dir`.
void show_tool(const lti_home& home, const std::filesystem::path& url_dir, std::ostream& out) {
    // Read first, since each URL below is built on it; without it nothing is printed, not even the
    // platforms.
    std::string url = kept_public_url(url_dir);
    if (url.empty()) {
        throw refusal((url_dir / public_url_file).string() +
                      ": does not exist, so the tool's LTI addresses are not known; start the "
                      "server once with --public-url, the https address the LMS reaches");
    }
    // Drops one slash at the end, because each path below starts with its own: an address ending
    // in / would otherwise give //lti/login. back() needs the text not to be empty, which the
    // check above ensures.
    url = url.back() == '/' ? url.substr(0, url.size() - 1) : url;
    // Of the tool's key only the ID is shown. The registration URL carries a secret that lets an
    // LMS register itself, so this output is to be kept private.
    out << "login initiation URL: " << url << "/lti/login\n"
        << "redirect URI: " << url << "/lti/launch\n"
        << "keyset URL: " << url << "/lti/keys\n"
        << "dynamic registration URL: " << url
        << "/lti/register?setup=" << registration_secret(home.database.string()) << '\n'
        << "key ID: " << tool_key::of(home.key_dir).kid() << '\n';
    std::size_t number = 0;
    for (const lti_platform& platform : registered_platforms(home.database.string())) {
        // The prefix is repeated on each line, so that a line such as \"platform 2 issuer: ...\"
        // can be understood, or searched for, by itself. Numbers start at 1 and are only places in
        // this list, not kept with the platform.
        const std::string name = "platform " + std::to_string(++number) + " ";
        out << name << "issuer: " << platform.issuer << '\n'
            << name << "client ID: " << platform.client_id << '\n';
        // A platform may have several deployments, each on its own line under the same prefix.
        for (const std::string& deployment : platform.deployment_ids) {
            out << name << "deployment ID: " << deployment << '\n';
        }
        out << name << "auth URL: " << platform.auth_url << '\n'
            << name << "token URL: " << platform.token_url << '\n'
            << name << "keyset URL: " << platform.keyset_url << '\n'
            << name << "trusts its ID numbers and e-mails: " << (platform.trusts_ids ? "yes" : "no")
            << '\n';
    }
}

// The title, label and context ID are the LMS's own text and go through plain_line, since the
// output holds one name and value per line.
void show_course(std::size_t number, const lms_course& connected, std::ostream& out) {
    const std::string name = "LMS course " + std::to_string(number) + " ";
    out << name << "title: " << plain_line(connected.title) << '\n'
        << name << "label: " << plain_line(connected.label) << '\n'
        << name << "issuer: " << connected.issuer << '\n'
        << name << "context ID: " << plain_line(connected.context_id) << '\n';
}

// Prints the tool's identity first, then the connected LMS courses, either from the site's store
// or from the batch's own database.
int show(const parsed_arguments& parsed, std::ostream& out) {
    const std::string site = parsed.option("--site", "");
    if (!site.empty()) {
        const lti_home home = made_site_lti_home(site_folder(site));
        // For a site the public address is kept beside the key, in key_dir; for a batch served
        // alone, in the batch's folder.
        show_tool(home, home.key_dir, out);
        site_store kept(home.database);
        std::size_t number = 0;
        // A site's store pairs each LMS course with the name of its batch, as one registration
        // serves them all.
        for (const auto& [connected, batch_name] : kept.connected()) {
            show_course(++number, connected, out);
            // Uses the number show_course was just given, so that the batch's line falls under the
            // same LMS course.
            out << "LMS course " << number << " batch: " << batch_name << '\n';
        }
        return 0;
    }
    const batch folder = batch_served_alone(parsed.operands[1]);
    // The key, the database and the public address all lie in the one folder here.
    show_tool({folder.dir, folder.dir / course_database_file}, folder.dir, out);
    std::size_t number = 0;
    for (const lms_course& connected : connected_courses(folder.dir / course_database_file)) {
        show_course(++number, connected, out);
    }
    return 0;
}

// Who is in the LMS and not in the batch, and who is no longer in the LMS.
int roster(const parsed_arguments& parsed, std::ostream& out) {
    // Unlike add and show, this takes a batch of a site too, so it does not go through
    // batch_served_alone.
    const batch folder = read_whole_batch(parsed.operands[1]);
    // The batch's own database even within a site: only the key and the platforms may come from
    // elsewhere.
    lti_store database(folder.dir / course_database_file);
    // A batch of a site is launched with the site's key, from the site's LMSs.
    const lti_home home = site_home_of_batch(folder.dir)
                              .value_or(lti_home{folder.dir, folder.dir / course_database_file});
    const std::vector<lti_platform> platforms = registered_platforms(home.database.string());
    const auto send = [](const outbound_request& request) { return send_outbound(request); };
    // The key is looked up when claims are to be signed, not here. The function holds home by
    // reference, so tokens must not outlive it.
    platform_tokens tokens(
        [&](const std::string& claims) { return tool_key::of(home.key_dir).signed_token(claims); },
        send);
    const class_report report =
        report_on_classes(folder, database, platforms, tokens, send, seconds_now());
    // Refused before anything is printed or written: with a class list unread, students could be
    // named as gone from the LMS who are still in it.
    if (!report.failure.empty()) {
        throw refusal((folder.dir / course_database_file).string() + ": " + report.failure);
    }
    const class_difference& difference = report.difference;
    out << "in the LMS, not in the batch: " << difference.not_in_batch.size() << '\n';
    for (const lms_member& member : difference.not_in_batch) {
        out << "  "
            << (member.sourcedid.empty() ? "(no student ID in the LMS)"
                                         : plain_line(member.sourcedid))
            << ' ' << member.name << (member.email.empty() ? "" : " <" + member.email + ">")
            << '\n';
    }
    // Empty when there is nobody to write, as when no newcomer has a student ID in the LMS. Then
    // no add command is printed, and a file from an earlier run stays as it was.
    const std::string newcomers = newcomers_roster(folder, difference.not_in_batch);
    if (!newcomers.empty()) {
        const std::filesystem::path file = folder.dir / "lms_newcomers.csv";
        // Written before the command that names it is printed, so the command is not shown when
        // the write throws. Nobody is added to the batch here; that is left to the instructor.
        write_whole_file(file, newcomers, std::cerr);
        out << "bring them in with: login_gate_batch add " << file.string() << ' '
            << folder.dir.string() << '\n';
    }
    out << "in the batch, no longer in the LMS: " << difference.not_in_lms.size() << '\n';
    for (const std::string& student_id : difference.not_in_lms) {
        out << "  " << student_id << '\n';
    }
    return 0;
}

// Parses once for the three actions, checks that the action, its operands and --site fit together,
// and hands the parsed arguments on.
int lti(const std::vector<std::string>& arguments, std::ostream& out) {
    // --deployment-id stands in both lists: it takes a value and may be repeated. Each of the
    // others is refused the second time.
    const parsed_arguments parsed =
        parse_arguments(arguments,
                        {"--issuer", "--client-id", "--deployment-id", "--auth-url", "--token-url",
                         "--keyset-url", "--site"},
                        {"--trust-lms-ids"}, {}, {"--deployment-id"});
    const std::string action = parsed.operands.empty() ? "" : parsed.operands[0];
    const bool site = parsed.given("--site");
    // The action is itself an operand: \"add DIR\" has two, while in \"add --site DIR\" the folder
    // is the option's value and one is left. roster works on a single batch, so it is refused with
    // --site.
    if ((action != "add" && action != "show" && action != "roster") ||
        parsed.operands.size() != (site ? 1U : 2U) || (site && action == "roster")) {
        throw usage_error("lti takes add DIR, show DIR, roster DIR, add --site DIR or show "
                          "--site DIR");
    }
    if (action != "add") {
        // options holds flags as well as options with values, so counting it also catches
        // --trust-lms-ids. With --site the one entry allowed is --site itself.
        if (parsed.options.size() != (site ? 1U : 0U)) {
            throw usage_error("lti " + action + " takes no option" + (site ? " but --site" : ""));
        }
        return action == "show" ? show(parsed, out) : roster(parsed, out);
    }
    return add(parsed, out);
}

} // namespace

// extern makes this const object visible to the command table, as in the other commands. The help
// text tells what the actions print and keep, so it has to change along with them.
extern const command lti_command{
    "lti", "register the LMSs that launch the course through LTI 1.3",
    "usage: login_gate_batch lti add DIR --issuer URL --client-id ID\n"
    "                                --deployment-id ID [--deployment-id ID ...]\n"
    "                                --auth-url URL --token-url URL --keyset-url URL\n"
    "                                [--trust-lms-ids]\n"
    "       login_gate_batch lti add --site DIR --issuer URL ... (as above)\n"
    "       login_gate_batch lti show DIR\n"
    "       login_gate_batch lti show --site DIR\n"
    "       login_gate_batch lti roster DIR\n"
    "\n"
    "add registers a platform (an LMS, as LTI 1.3 calls it) for the batch in\n"
    "DIR, kept in DIR/course.sqlite: the values the LMS shows once the tool\n"
    "is set up in it (in Canvas, a developer key; in Moodle, an external\n"
    "tool). A URL must be https (http only to 127.0.0.0/8 or [::1], for\n"
    "tests); a refused registration keeps nothing. Registering the same\n"
    "issuer and client ID again replaces what was kept; one course may be\n"
    "registered in several LMSs. The tool's own RSA key, which signs what it\n"
    "sends a platform, is made the first time, in DIR/lti_tool_key.jwk,\n"
    "readable by you alone; it is never printed.\n"
    "\n"
    "show prints, one per line as name: value, what to paste into the LMS:\n"
    "the login initiation URL, the redirect URI and the keyset URL (under\n"
    "the address the server was given with --public-url), the URL of LTI\n"
    "Dynamic Registration (the one URL to paste where the LMS takes it; it\n"
    "holds a secret: it registers whichever LMS it is pasted into, once, and\n"
    "show then prints a new one), the key ID, then each registered platform,\n"
    "and each LMS course connected to the batch: the first launch of an\n"
    "instructor from an LMS course asks for the instructor's token, which\n"
    "connects it; a launch from any other course signs nobody in.\n"
    "\n"
    "With --site DIR, add and show do the same for every batch of the site\n"
    "that serve --site DIR serves: one tool in each LMS, at the site's root,\n"
    "kept in DIR/.site/ (its key, its LMSs), readable by you alone. An LMS\n"
    "course is then connected to a batch by that batch's instructor token,\n"
    "given at the instructor's first launch there or when Deep Linking adds\n"
    "an activity; show --site lists each with its batch.\n"
    "\n"
    "roster reads the class list of each LMS course the tool was launched\n"
    "from (Names and Role Provisioning Services, page by page) and prints who\n"
    "is in the LMS and not in the batch, and who is in the batch and no\n"
    "longer in the LMS. Those with a student ID in the LMS are written into\n"
    "DIR/lms_newcomers.csv, with the add command that brings them in.\n"
    "\n"
    "  --issuer URL          the platform's issuer (iss), such as\n"
    "                        https://canvas.instructure.com\n"
    "  --client-id ID        the client ID the platform gave the tool\n"
    "  --deployment-id ID    a deployment ID of the tool in the platform\n"
    "  --auth-url URL        the platform's OIDC authorization endpoint\n"
    "  --token-url URL       its OAuth 2 token endpoint\n"
    "  --keyset-url URL      its public key set (JWKS)\n"
    "  --trust-lms-ids       its students cannot change their ID number or\n"
    "                        e-mail there (Canvas's SIS IDs, a Moodle whose ID\n"
    "                        number is locked): a student is known by them at\n"
    "                        their first launch; otherwise each student gives\n"
    "                        their access code once\n"
    "  -h, --help            show this help\n",
    lti};
