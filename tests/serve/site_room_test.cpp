// The LTI room at a site's root: which batch a launch's target names, as
// the LMS signed it; and, with its batches served in process, the tokens
// that connect an LMS course to one of them.
#include "course_server.h"
#include "lms_in_process.h"
#include "serve/lti/platforms.h"
#include "serve/lti/site_room.h"
#include "serve/served_course.h"
#include "tools/tool_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <variant>

namespace fs = std::filesystem;

namespace {

class no_batches final : public site_batches {
  public:
    std::vector<std::pair<std::string, std::shared_ptr<lti_room>>> rooms() override {
        return {};
    }
};

// A target under a batch's path is that batch's, read as the URL is read
// (dot segments, encodings); the root's own routes, the root and any other
// address are no batch's.
TEST(site_lti_room_test, names_the_batch_whose_path_a_target_is_under) {
    const fs::path dir = fs::path(testing::TempDir()) / "site_room_test";
    fs::remove_all(dir);
    fs::create_directories(dir);
    no_batches none;
    const struct {
        const char* site;
        const char* target;
        const char* batch;
    } cases[] = {
        {"https://course.example.edu/", "https://course.example.edu/lab1/lti/launch", "lab1"},
        {"https://course.example.edu/", "https://course.example.edu/lab1/", "lab1"},
        {"https://course.example.edu/", "https://course.example.edu/lab1", "lab1"},
        {"https://course.example.edu/", "https://course.example.edu/lti/launch", ""},
        {"https://course.example.edu/", "https://course.example.edu/", ""},
        {"https://course.example.edu/", "https://course.example.edu", ""},
        {"https://course.example.edu/", "https://course.example.edu/x/../lab2/lti/launch", "lab2"},
        {"https://course.example.edu/", "https://course.example.edu/%6Cab1/lti/launch", "lab1"},
        {"https://course.example.edu/", "https://other.example.edu/lab1/lti/launch", ""},
        {"https://course.example.edu/", "", ""},
        {"https://course.example.edu/labs/", "https://course.example.edu/labs/lab1/lti/launch",
         "lab1"},
        {"https://course.example.edu/labs", "https://course.example.edu/labs/lab1/lti/launch",
         "lab1"},
        {"https://course.example.edu/labs/", "https://course.example.edu/labs/lti/launch", ""},
        {"https://course.example.edu/labs/", "https://course.example.edu/lab1/lti/launch", ""},
        {"https://course.example.edu/labs/", "https://course.example.edu/labs2/x/lti/launch", ""},
    };
    for (const auto& each : cases) {
        site_lti_room room(made_site_lti_home(dir), each.site, none,
                           [](const outbound_request&) { return outbound_answer{}; });
        EXPECT_EQ(room.batch_of_target(each.target), each.batch)
            << each.target << " at " << each.site;
    }
}

// The batches of a site, each served in process, by its folder's name.
class served_batches final : public site_batches {
  public:
    std::vector<std::pair<std::string, std::shared_ptr<lti_room>>> rooms() override {
        std::vector<std::pair<std::string, std::shared_ptr<lti_room>>> each;
        for (const auto& [name, served] : served_) {
            each.emplace_back(name, std::shared_ptr<lti_room>(served, &served->lti()));
        }
        return each;
    }
    // The root's answer to `request`: its own, or a launch it hands on,
    // taken on by its batch, as the site does.
    http_response answered(site_lti_room& root, const http_request& request) {
        const site_lti_room::route* found = site_lti_room::route_of(request);
        if (found == nullptr) {
            http_response none;
            none.status = 404;
            return none;
        }
        site_root_answer answer = root.answer(*found, request);
        if (const auto* handed = std::get_if<handed_launch>(&answer)) {
            return served_.at(handed->batch)->take_launch(*handed, request);
        }
        return std::get<http_response>(std::move(answer));
    }
    std::map<std::string, std::shared_ptr<served_course>> served_;
};

class site_root_test : public tool_workspace {};

// Wrong tokens at the root are held off at their address past the bound,
// set small here; the right one is taken there all the same.
TEST_F(site_root_test, holds_wrong_tokens_off_at_their_address_and_takes_the_right_one) {
    const fs::path site = path("site");
    fs::create_directories(site);
    const lti_home home = made_site_lti_home(site);
    ASSERT_TRUE(register_platform(home.database.string(), {lms_in_process::issuer,
                                                           lms_in_process::client_id,
                                                           {lms_in_process::deployment_id},
                                                           "https://lms.example.edu/auth",
                                                           "https://lms.example.edu/token",
                                                           "https://lms.example.edu/jwks"}));
    const lms_in_process lms(path("lms"));
    const unix_seconds now = 1'800'000'000;
    const auto send = [&](const outbound_request&) {
        return outbound_answer{200, {}, lms.key_set(), "", "OK"};
    };
    lti_limits limits;
    limits.token_failures_per_address = 3;
    served_batches batches;
    for (const char* name : {"lab1", "lab2"}) {
        make_served_batch(site / name, small_class_list());
        batches.served_[name] = std::make_shared<served_course>(
            read_whole_batch(site / name), false, course_settings{},
            "https://course.example.edu/" + std::string(name) + "/", send, [&] { return now; },
            "/" + std::string(name) + "/", home, limits);
    }
    site_lti_room root(
        home, "https://course.example.edu/", batches, send, [&] { return now; }, limits);
    const std::string neighbour = "192.0.2.3";
    const http_response window =
        lms.launch([&](const http_request& request) { return batches.answered(root, request); },
                   {"user-teacher", true, "flood"}, neighbour, now);
    const http_response asked = batches.answered(
        root, posted_form("/lti/continue", "ticket=" + ticket_of(window), neighbour));
    const std::string ticket = ticket_of(asked);
    ASSERT_NE(ticket, "") << asked.status << " " << asked.body;
    const auto connect = [&](const std::string& token) {
        return batches.answered(
            root, posted_form("/lti/connect", "ticket=" + ticket + "&token=" + token, neighbour));
    };
    std::vector<int> statuses;
    for (std::size_t i = 0; i <= limits.token_failures_per_address; ++i) {
        statuses.push_back(connect("wrong").status);
    }
    std::vector<int> expected(limits.token_failures_per_address, 200);
    expected.push_back(429);
    EXPECT_EQ(statuses, expected);
    const std::string token = read_file(site / "lab2" / "instructor_token.txt");
    const http_response taken = connect(token.substr(0, token.find('\n')));
    EXPECT_EQ(taken.status, 200) << taken.body;
    EXPECT_NE(taken.body.find("/lab2/instructor"), std::string::npos) << taken.body;
}

} // namespace
