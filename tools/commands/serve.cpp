// `login_gate_batch serve`: the course server, through which each student
// fetches their own bundle and hands in their password, and the instructor
// watches the class; and the renewal of one student's access code.
#include "base/refusal.h"
#include "batch/access_codes.h"
#include "batch/batch.h"
#include "batch/students_table.h"
#include "commands/command.h"
#include "commands/deadline_options.h"
#include "commands/serve_jobs.h"
#include "files/csv.h"
#include "files/whole_folder.h"
#include "grading/lms_grades.h"
#include "serve/course/store/record.h"
#include "serve/course/store/store.h"
#include "serve/lti/site_home.h"
#include "serve/server.h"
#include "serve/server_lock.h"
#include "serve/web/site_path.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;

namespace {

// Runs the course server for one batch or for a folder of batches, and does the small jobs that go
// with it: a new access code, an extension, settings kept for a batch of a site. serve checks
// which options go together and hands over to the first form that fits. Settings typed now are
// laid over those in the batch's course.sqlite, so an option left out keeps its earlier value.
// serve_batch and serve_site do the serving, with callbacks from here for work on a batch's files,
// and their bool becomes the exit code.
constexpr const char* bundle_first = "; bundle the batch first (cmake --workflow --preset dist), "
                                     "then serve it";

// HOST:PORT, or [HOST]:PORT for an IPv6 address.
footing_settings listening_at(const std::string& address) {
    // The last colon parts host and port, so the colons of an IPv6 address stay with the host:
    // [::1]:8080 gives [::1] and 8080. Without a colon both are left empty, which the test below
    // refuses.
    const std::size_t colon = address.rfind(':');
    const std::string port = colon == std::string::npos ? "" : address.substr(colon + 1);
    std::string host = colon == std::string::npos ? "" : address.substr(0, colon);
    // The brackets only mark where an IPv6 address ends, so they are taken off here: [::1] is kept
    // as ::1.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    // The order matters: || stops at the first test that holds, so std::stoi sees only one to five
    // digits, at most 99999, and can neither throw nor overflow. Of those, 65535 is taken and
    // 65536 refused; 0 passes, for any free port.
    if (host.empty() || port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) > 65535) {
        throw usage_error("--listen takes HOST:PORT, such as 127.0.0.1:8080 or [::1]:8080 "
                          "(port 0: any free port)");
    }
    // The certificate and key are not set here; both callers fill them in from their own options.
    footing_settings settings;
    settings.host = host;
    settings.port = std::stoi(port);
    return settings;
}

// Every student of the batch has a bundle and an access code to sign in with.
void check_ready(const batch& folder) {
    const fs::path bundles = folder.dir / bundles_folder;
    // Asked before the single bundles, so that a batch never bundled is refused with the name of
    // the folder, not with that of its first student's zip.
    if (!fs::is_directory(bundles)) {
        throw refusal(bundles.string() + ": does not exist" + bundle_first);
    }
    // The codes are only read here: a student without one is refused in the loop, not given one.
    // The map is read once, before the loop, and looked up for each set.
    const std::map<std::string, std::string> codes = kept_access_codes(folder.dir);
    for (const numbered_set& set : folder.sets) {
        // The name is made from the set's number and the student's ID, so a bundle left under
        // another number or ID counts as missing. The first student who lacks something ends the
        // check.
        const fs::path zip = bundles / bundle_file_name(set.number, set.params.student_id);
        if (!fs::is_regular_file(zip)) {
            throw refusal(zip.string() + ": does not exist" + bundle_first);
        }
        if (codes.count(set.params.student_id) == 0) {
            throw refusal((folder.dir / access_codes_file).string() + ": " + set.params.student_id +
                          " has no access code" + bundle_first);
        }
    }
}

// The address students open, as --public-url gives it; empty when not given.
std::string public_url_given(const parsed_arguments& parsed) {
    const std::string url = parsed.option("--public-url", "");
    // Asks whether the option was given, not whether it is empty: without it the empty string goes
    // back unchecked, and the callers then leave the kept address alone.
    if (parsed.given("--public-url") && !fit_to_serve_under(url)) {
        throw usage_error("--public-url takes the http:// or https:// address students open, "
                          "such as https://course.example.edu/login-gate/ (its path letters, "
                          "digits and -._~%/ alone, no query), not \"" +
                          url + "\"");
    }
    return url;
}

// The assignment's points possible, as --points-possible gives them over
// those kept: as grade takes them, and more than 0, since the LMS makes its
// gradebook column with them as its maximum.
std::string points_possible_given(const parsed_arguments& parsed, const std::string& kept) {
    const std::string points = parsed.option("--points-possible", kept);
    // Only a value typed now is checked; the kept one goes back as it stands, empty included.
    // valid_points_possible comes first, so that scaled_points gets only text that passed it. The
    // second test refuses zero points, for which a full mark of 1 scales to "0".
    if (parsed.given("--points-possible") &&
        (!valid_points_possible(points) || scaled_points("1", points) == "0")) {
        throw usage_error("--points-possible takes the assignment's points, more than 0, such "
                          "as 10 or 2.5, not \"" +
                          points + "\"");
    }
    return points;
}

// Kept with the batch and listed in students.csv, both or neither.
void keep_public_url(const batch& folder, const std::string& url) {
    const fs::path file = folder.dir / public_url_file;
    // Taken before the write below, so that it holds the address from before this call.
    const file_before before(file);
    write_whole_file(file, url + "\n", std::cerr);
    try {
        // Has to follow the write: it is passed only the batch, so the new address reaches the
        // table through the file just written.
        rewrite_students_table(folder);
    } catch (...) {
        // Without this the new address would stay kept beside an old students.csv. The callers
        // skip this function when the address given equals the kept one, so giving it again would
        // not mend the table.
        before.put_back();
        throw;
    }
}

// A folder of a site read as a batch fit to serve, with the settings its
// course.sqlite keeps; one whose course has no time zone yet is given the
// site's.
batch_to_serve batch_of_site(const fs::path& dir, const std::string& site_zone) {
    batch_to_serve read{read_whole_batch(dir), {}, {}};
    // A batch that is not ready leaves by exception here, before its database is read for the
    // settings.
    check_ready(read.folder);
    read.settings = kept_course_settings((dir / course_database_file).string());
    if (read.settings.zone.empty()) {
        // Set in the settings handed on; nothing here writes it to the batch's database.
        read.settings.zone = site_zone;
    }
    // Its address in the site, for the mail merge and the bundles' README.
    read.served_at = [folder = read.folder](const std::string& url) {
        // The callback runs after this function may have returned, hence its own copy of the
        // batch. An empty url leaves the kept address as it is, and an unchanged one does not have
        // students.csv written again.
        if (!url.empty() && url != kept_public_url(folder.dir)) {
            keep_public_url(folder, url);
        }
    };
    return read;
}

// serve --site DIR: every batch folder in DIR, each under its name.
int serve_a_site(const parsed_arguments& parsed) {
    // Names what is allowed, not what is refused, so an option newly added to serve is turned away
    // beside --site until it is listed here too.
    for (const auto& [name, value] : parsed.options) {
        if (name != "--site" && name != "--listen" && name != "--tls-cert" && name != "--tls-key" &&
            name != "--public-url" && name != "--rescan") {
            throw usage_error("--site takes only --listen, --tls-cert, --tls-key, --public-url "
                              "and --rescan: each batch is served with the settings it keeps");
        }
    }
    // One to four digits are taken, which keeps std::stoi within range: 1 to 9999 seconds. 0 and
    // 0000 pass the digit test and fall to the last one, and a sign or a decimal point fails as no
    // digit.
    const std::string rescan = parsed.option("--rescan", "5");
    if (rescan.empty() || rescan.size() > 4 ||
        rescan.find_first_not_of("0123456789") != std::string::npos || std::stoi(rescan) < 1) {
        throw usage_error("--rescan takes whole seconds, 1 or more, such as 5, not \"" + rescan +
                          "\"");
    }
    const fs::path dir = parsed.option("--site", "");
    if (!fs::is_directory(dir)) {
        throw refusal(dir.string() + ": is no folder; --site takes the folder that holds the "
                                     "batches (made with login_gate_batch new DIR/NAME ...)");
    }
    footing_settings listening = listening_at(parsed.option("--listen", "127.0.0.1:8080"));
    listening.tls_certificate = parsed.option("--tls-cert", "");
    listening.tls_key = parsed.option("--tls-key", "");
    // Read before the site's LTI home is made, so that a mistyped address is refused before
    // anything is written for it.
    const std::string public_url = public_url_given(parsed);
    // The site's LTI identity, beside its batches, and the address that
    // lti show --site prints its URLs under.
    const lti_home home = made_site_lti_home(dir);
    // Written only when an address is given and differs from the kept one; a start without
    // --public-url leaves the file of an earlier start as it is.
    if (!public_url.empty() && public_url != kept_public_url(home.key_dir)) {
        write_whole_file(home.key_dir / public_url_file, public_url + "\n", std::cerr);
    }
    // One zone for the whole process: TZ, else the machine's.
    const std::string zone = course_zone("", dir.string());
    // The callback is run for each folder that is to be served, also for one found at a later
    // rescan. It holds zone by reference, so zone has to live until serve_site returns.
    const bool kept = serve_site(
        dir, listening, public_url,
        [&zone](const fs::path& each) { return batch_of_site(each, zone); },
        std::chrono::seconds(std::stoi(rescan)));
    // false means that the database of some batch was removed or replaced while it was served. The
    // exit code 1 lets a script tell this from an ordinary stop.
    if (!kept) {
        std::cerr << "stopped; a batch's course.sqlite was removed or replaced while the site "
                     "served it (the log names it); put that file back before grading\n";
        return 1;
    }
    std::cerr << "stopped; every hand-in is in its batch's course.sqlite\n";
    return 0;
}

// The options that set the course, which serve keeps in its database.
bool only_course_settings(const parsed_arguments& parsed) {
    // The test for no options is needed because all_of is true of an empty list: serve SITE/NAME
    // with nothing else would then be taken for a wish to keep settings, not to serve. One option
    // outside the five, such as --listen, makes the answer false.
    return !parsed.options.empty() &&
           std::all_of(parsed.options.begin(), parsed.options.end(), [](const auto& option) {
               return option.first == "--due" || option.first == "--closes" ||
                      option.first == "--late-points" || option.first == "--title" ||
                      option.first == "--points-possible";
           });
}

// The course's settings: those kept in `database`, each option given in
// place of its own.
course_settings settings_given(const std::string& database, const parsed_arguments& parsed) {
    course_settings settings = kept_course_settings(database);
    // Has to come before deadlines_given, which is passed no zone: a time typed without an offset,
    // such as 2027-01-15 23:59, is read in the course's zone. The kept zone goes in, and the one
    // settled on is kept in its place.
    settings.zone = course_zone(settings.zone, database);
    settings.times = deadlines_given(parsed, settings.times);
    settings.title = parsed.option("--title", settings.title);
    // Here the kept points are the fallback, unlike in the early check in serve, which passes an
    // empty string.
    settings.points_possible = points_possible_given(parsed, settings.points_possible);
    return settings;
}

// serve --due ... DIR for a batch of a site: the settings kept in its
// database, which the site serves it with from its next rescan (or its
// next start); refused as ever while it is served alone.
int keep_for_the_site(const batch& folder, const parsed_arguments& parsed, std::ostream& out) {
    const std::string database = (folder.dir / course_database_file).string();
    const course_settings settings = settings_given(database, parsed);
    const std::string name = batch_name(folder.dir);
    const std::optional<std::string> noted = serving_address(folder.dir);
    const std::string in_the_site = "/" + name + "/";
    // A batch lab1 counts as served by the site when the address noted for it ends in /lab1/; one
    // noted with no such ending is served alone. The sizes are compared first because they are
    // unsigned: for an address shorter than the ending, the subtraction would wrap round to a huge
    // position, and compare would throw.
    const bool by_the_site =
        noted && noted->size() > in_the_site.size() &&
        noted->compare(noted->size() - in_the_site.size(), std::string::npos, in_the_site) == 0;
    // None while the site serves it; else held while the settings are kept,
    // and a batch served alone refused as when it is started twice.
    std::optional<server_lock> held;
    if (!by_the_site) {
        // held is declared outside this block so that the lock lasts to the end of the function;
        // declared inside, it would be let go at the brace, before the settings are kept.
        held.emplace(folder.dir);
    }
    // The store is a temporary that is gone at the end of this statement, and so before the lock.
    // Everything printed below comes after it, so a failure to keep the settings never follows a
    // report that they were kept.
    course_store(database).settings().keep(settings);
    out << "course: " << (settings.title.empty() ? name : settings.title) << '\n';
    if (settings.times.due) {
        out << "due: " << page_time(*settings.times.due) << '\n';
    }
    if (settings.times.closes) {
        out << "hand-ins close: " << page_time(*settings.times.closes) << '\n';
    }
    out << "late points: " << settings.times.late_points << '\n';
    if (!settings.points_possible.empty()) {
        out << "points possible: " << settings.points_possible << '\n';
    }
    out << "kept in " << database << "; "
        << (by_the_site ? "the site at " + *noted + " serves the batch with them within seconds"
                        : "the site serves the batch with them from its start")
        << '\n';
    return 0;
}

// Tries the forms in a fixed order: --site, --renew-code, --extend, settings for a batch of a
// site, and last a server for one batch. Each returns by itself, so the later steps can count on
// the earlier options being absent. --renew-code with --extend, for example, is refused at the
// first of the two and never reaches the second.
int serve(const std::vector<std::string>& arguments, std::ostream& out) {
    const parsed_arguments parsed =
        parse_arguments(arguments, {"--listen", "--tls-cert", "--tls-key", "--renew-code", "--due",
                                    "--closes", "--late-points", "--title", "--points-possible",
                                    "--public-url", "--extend", "--site", "--rescan"});
    // Compares two yes-or-no answers, so both or neither pass and one alone is refused. It stands
    // before the forms part because a site and a single batch both take the pair.
    if (parsed.given("--tls-cert") != parsed.given("--tls-key")) {
        throw usage_error("--tls-cert and --tls-key go together");
    }
    // Decided before the operands are counted: a site's folder is the value of its option, so the
    // count is 0 here, and the test for one DIR would refuse it.
    if (parsed.given("--site")) {
        if (!parsed.operands.empty()) {
            throw usage_error("--site takes the site's folder and no other DIR");
        }
        return serve_a_site(parsed);
    }
    if (parsed.given("--rescan")) {
        throw usage_error("--rescan goes with --site");
    }
    if (parsed.operands.size() != 1) {
        throw usage_error("serve takes one DIR, a batch folder");
    }
    // Called only for the exception it may throw. The kept points are not known yet, so an empty
    // string stands in for them and the result is dropped; settings_given asks again with the kept
    // ones.
    points_possible_given(parsed, ""); // a mistyped value is told before any file is read
    const batch folder = read_whole_batch(parsed.operands[0]);
    if (parsed.given("--renew-code")) {
        // The option itself makes the count 1, so any second one is refused.
        if (parsed.options.size() != 1) {
            throw usage_error("--renew-code takes no other option");
        }
        return renew_code(folder, parsed.option("--renew-code", ""), out);
    }
    if (parsed.given("--extend")) {
        // Settings of the whole course are refused here, not passed over: --title or --late-points
        // beside --extend would otherwise be dropped without a word.
        for (const auto& [name, value] : parsed.options) {
            if (name != "--extend" && name != "--due" && name != "--closes") {
                throw usage_error("--extend takes only --due and --closes");
            }
        }
        return extend_deadlines(folder, parsed, out);
    }
    // Both tests are needed. With the same options a batch outside a site goes on and is served
    // with them, and a batch of a site goes on too when another option, such as --listen, stands
    // beside them.
    if (only_course_settings(parsed) && site_home_of_batch(folder.dir)) {
        return keep_for_the_site(folder, parsed, out);
    }
    footing_settings listening = listening_at(parsed.option("--listen", "127.0.0.1:8080"));
    listening.tls_certificate = parsed.option("--tls-cert", "");
    listening.tls_key = parsed.option("--tls-key", "");
    const std::string public_url = public_url_given(parsed);
    const std::string database = (folder.dir / course_database_file).string();
    const course_settings settings = settings_given(database, parsed);
    // Comes after the options are read, so a mistyped time or address is told before a missing
    // bundle is, and before serve_batch is called.
    check_ready(folder);
    // Only defined here: public_url.txt and students.csv stay untouched until serve_batch calls
    // it. It holds the local variables by reference, so it may be called only while serve_batch
    // runs.
    const auto keep = [&] {
        if (!public_url.empty() && public_url != kept_public_url(folder.dir)) {
            keep_public_url(folder, public_url);
        }
    };
    // An address given now goes before the kept one, so a restart without --public-url serves
    // under the earlier address. The choice is made before serve_batch starts, and so does not
    // depend on keep having run.
    if (!serve_batch(folder, listening, settings,
                     public_url.empty() ? kept_public_url(folder.dir) : public_url, keep)) {
        std::cerr << "stopped; " << database
                  << " was removed or replaced while the server ran; the hand-ins it "
                     "answered are in the file that was there, and it refused those after; put "
                     "that file back before grading\n";
        return 1;
    }
    std::cerr << "stopped; every hand-in is in " << database << '\n';
    return 0;
}

} // namespace

extern const command serve_command{
    "serve", "hand out the bundles and collect the passwords through a course server",
    "usage: login_gate_batch serve [--listen HOST:PORT] [--tls-cert FILE --tls-key FILE]\n"
    "                              [--due TIME] [--closes TIME] [--late-points P]\n"
    "                              [--title TEXT] [--points-possible P]\n"
    "                              [--public-url URL] DIR\n"
    "       login_gate_batch serve --site DIR [--listen HOST:PORT]\n"
    "                              [--tls-cert FILE --tls-key FILE]\n"
    "                              [--public-url URL] [--rescan SECONDS]\n"
    "       login_gate_batch serve [--due TIME] [--closes TIME] [--late-points P]\n"
    "                              [--title TEXT] [--points-possible P] SITE/NAME\n"
    "       login_gate_batch serve --renew-code ID DIR\n"
    "       login_gate_batch serve --extend ID [--due TIME [--closes TIME]] DIR\n"
    "\n"
    "Serves the batch in DIR and its bundles to its students over HTTP (HTTPS\n"
    "with --tls-cert), until SIGINT or SIGTERM. Each student signs in at / with\n"
    "their student ID and their access code (in the bundles' students.csv),\n"
    "downloads their own bundle and hands in their password, which is judged\n"
    "as login_gate_batch grade judges it; they see \"correct\" or \"not\n"
    "correct\". The instructor signs in at /instructor with the token in\n"
    "DIR/instructor_token.txt (made the first time), or sends it as\n"
    "Authorization: Bearer TOKEN, to watch the class and fetch\n"
    "/instructor/grades.csv, which is what grade --per-student gives for the\n"
    "hand-ins so far. /instructor/students/ID shows one student's hand-ins\n"
    "with their answers, and renews their access code or lifts their sign-in\n"
    "lock. /health answers 200.\n"
    "\n"
    "Hand-ins, downloads and sessions are kept in DIR/course.sqlite, each on\n"
    "the disk before its page is answered; login_gate_batch grade DIR\n"
    "DIR/course.sqlite grades them. The first line on standard error is the\n"
    "address served; when that is every address of the machine (0.0.0.0 or\n"
    "[::]), the next lines are the machine's own addresses, which students\n"
    "can open; then the course's title, its due and closing times, its points\n"
    "possible, the public URL and the path of the instructor's token; then one\n"
    "line per request (at most 30 a minute from one client, with a count of the\n"
    "rest), without codes, answers, tokens or cookies.\n"
    "\n"
    "With --site, DIR holds batch folders, and each is served under its\n"
    "folder's name (DIR/lab1 at /lab1/, at URL/lab1/ with --public-url URL) by\n"
    "one server: its own database, token, codes and sessions, with the\n"
    "settings its course.sqlite keeps. A batch made or moved into DIR is served\n"
    "within the rescan time, one taken out is no longer served (nothing of it is\n"
    "deleted), and a folder that is no batch is left out with one log line (one\n"
    "whose name starts with . is passed over: copy a batch in under such a\n"
    "name, then rename it). / names no batch. On a batch of a site (SITE/NAME,\n"
    "once the site has started), serve with those of --due, --closes,\n"
    "--late-points, --title and --points-possible alone keeps them in its\n"
    "course.sqlite, prints them and where the batch is served, and exits: the\n"
    "site serves the batch with them within the rescan time, or from its\n"
    "start. While a server of its own serves the batch, they are refused.\n"
    "\n"
    "Hand-ins after the due time are taken and marked late; after the closing\n"
    "time none is taken, and students see when hand-ins closed. The times,\n"
    "the late points, the points possible and the title are kept in\n"
    "DIR/course.sqlite: a restart without them keeps them, and grade applies\n"
    "them. So is the course's time zone: TZ when set, else the machine's,\n"
    "recorded at the first start and kept after (unless TZ is set); times are\n"
    "read and shown in it, with its offset. A student's extension, from their\n"
    "page under /instructor/students/ID or from --extend, gives them their own\n"
    "due and closing times, applied to their hand-ins by the server and by\n"
    "grade.\n"
    "\n"
    "  --listen HOST:PORT  where to listen (127.0.0.1:8080; port 0: a free one)\n"
    "  --tls-cert FILE     the server's certificate chain, PEM\n"
    "  --tls-key FILE      its private key, PEM\n"
    "  --due TIME          hand-ins after TIME are late: as\n"
    "                      2027-01-15T23:59+01:00, 2027-01-15T22:59Z, or\n"
    "                      2027-01-15 23:59 in the course's time zone\n"
    "  --closes TIME       hand-ins after TIME are not taken\n"
    "  --late-points P     the points of a correct late hand-in, a decimal\n"
    "                      from 0 to 1 (0)\n"
    "  --title TEXT        the course's title on the pages (DIR's name)\n"
    "  --points-possible P the assignment's points possible, more than 0: the\n"
    "                      maximum of the gradebook column an LMS makes when it\n"
    "                      chooses the course as content (the roster's Points\n"
    "                      Possible row, Canvas's; else 1)\n"
    "  --public-url URL    the address students open (behind a proxy, say),\n"
    "                      kept in DIR/public_url.txt and listed in\n"
    "                      students.csv as sign_in_url, for a mail merge\n"
    "  --site DIR          serve every batch folder in DIR, each under its name\n"
    "  --rescan SECONDS    how often --site looks for batches added or taken\n"
    "                      out (5)\n"
    "  --renew-code ID     give the student ID a new access code, shown on\n"
    "                      standard output and written into\n"
    "                      DIR/access_codes.csv and the bundles' students.csv;\n"
    "                      the old code no longer signs in, even while the\n"
    "                      server runs, and its sessions are ended\n"
    "  --extend ID         give the student ID their own due time (--due) and\n"
    "                      closing time (--closes; without it, the course's,\n"
    "                      or their due time if later), kept in\n"
    "                      DIR/course.sqlite, where a running server takes\n"
    "                      it up at once; without --due, take it back\n"
    "  -h, --help          show this help\n",
    serve};
