// The LTI room at a site's root: which batch a launch's target names, as
// the LMS signed it; and, with its batches served in process, the tokens
// that connect an LMS course to one of them, and a disconnect at a batch
// that its root's database fails.
#include "course_server.h"
#include "lms_in_process.h"
#include "serve/lti/platforms.h"
#include "serve/lti/site_room.h"
#include "serve/lti/site_store.h"
#include "serve/served_course.h"
#include "tools/tool_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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

// A site of two batches, lab1 and lab2, served in process under its
// root's LTI room, with an LMS registered at the root, played in process.
class site_root_test : public tool_workspace {
  protected:
    void serve_site(const lti_limits& limits = {}) {
        fs::create_directories(site_);
        home_ = made_site_lti_home(site_);
        ASSERT_TRUE(register_platform(home_.database.string(), {lms_in_process::issuer,
                                                                lms_in_process::client_id,
                                                                {lms_in_process::deployment_id},
                                                                "https://lms.example.edu/auth",
                                                                "https://lms.example.edu/token",
                                                                "https://lms.example.edu/jwks"}));
        for (const char* name : {"lab1", "lab2"}) {
            make_served_batch(site_ / name, small_class_list());
            batches_.served_[name] = std::make_shared<served_course>(
                read_whole_batch(site_ / name), false, course_settings{},
                "https://course.example.edu/" + std::string(name) + "/", send_,
                [this] { return now_; }, "/" + std::string(name) + "/", site_batch{name, home_},
                limits);
        }
        root_ = std::make_unique<site_lti_room>(
            home_, "https://course.example.edu/", batches_, send_, [this] { return now_; }, limits);
    }
    http_response answered(const http_request& request) {
        return batches_.answered(*root_, request);
    }
    // The ticket of the page asking for a batch's token at the root, which
    // the instructor's launch from `context_id` gets at `address`.
    std::string token_asked(const std::string& context_id, const std::string& address) {
        const http_response window =
            lms_.launch([this](const http_request& request) { return answered(request); },
                        {"user-teacher", true, context_id}, address, now_);
        const http_response asked =
            answered(posted_form("/lti/continue", "ticket=" + ticket_of(window), address));
        EXPECT_NE(asked.body.find("action=\"/lti/connect\""), std::string::npos)
            << asked.status << " " << asked.body;
        return ticket_of(asked);
    }
    http_response connect(const std::string& ticket, const std::string& token,
                          const std::string& address) {
        return answered(
            posted_form("/lti/connect", "ticket=" + ticket + "&token=" + token, address));
    }
    std::string token_of(const std::string& batch) const {
        const std::string token = read_file(site_ / batch / "instructor_token.txt");
        return token.substr(0, token.find('\n'));
    }

    const fs::path site_ = path("site");
    lti_home home_;
    const lms_in_process lms_{path("lms")};
    unix_seconds now_ = 1'800'000'000;
    const std::function<outbound_answer(const outbound_request&)> send_ =
        [this](const outbound_request&) {
            return outbound_answer{200, {}, lms_.key_set(), "", "OK"};
        };
    served_batches batches_;
    std::unique_ptr<site_lti_room> root_; // over the batches: gone before them
};

// Wrong tokens at the root are held off at their address past the bound,
// set small here; the right one is taken there all the same.
TEST_F(site_root_test, holds_wrong_tokens_off_at_their_address_and_takes_the_right_one) {
    lti_limits limits;
    limits.token_failures_per_address = 3;
    serve_site(limits);
    const std::string neighbour = "192.0.2.3";
    const std::string ticket = token_asked("flood", neighbour);
    ASSERT_NE(ticket, "");
    std::vector<int> statuses;
    for (std::size_t i = 0; i <= limits.token_failures_per_address; ++i) {
        statuses.push_back(connect(ticket, "wrong", neighbour).status);
    }
    std::vector<int> expected(limits.token_failures_per_address, 200);
    expected.push_back(429);
    EXPECT_EQ(statuses, expected);
    const http_response taken = connect(ticket, token_of("lab2"), neighbour);
    EXPECT_EQ(taken.status, 200) << taken.body;
    EXPECT_NE(taken.body.find("/lab2/instructor"), std::string::npos) << taken.body;
}

// A course disconnected at its batch is let go at the root first: when
// the root's database fails, the batch still lists it, connected, for the
// instructor to disconnect again; once it holds, the root sends its
// launches nowhere, and asks for a batch's token again.
TEST_F(site_root_test, a_disconnect_the_root_fails_leaves_the_course_listed_at_its_batch) {
    serve_site();
    const std::string address = "192.0.2.3";
    ASSERT_EQ(connect(token_asked("cs101", address), token_of("lab2"), address).status, 200);
    lms_for_course& lab2 = batches_.served_.at("lab2")->lti().report();
    ASSERT_EQ(lab2.connected_courses().size(), 1U);
    const connected_lms_course course = lab2.connected_courses().front();
    EXPECT_EQ(course.context_id, "cs101");

    const fs::path aside = home_.database.string() + ".aside";
    fs::rename(home_.database, aside);
    fs::create_directory(home_.database); // no database opens there
    EXPECT_THROW(lab2.disconnect(course), std::exception);
    EXPECT_EQ(lab2.connected_courses().size(), 1U);
    fs::remove(home_.database);
    fs::rename(aside, home_.database);
    EXPECT_EQ(site_store(home_.database).batch_of(course.issuer, course.client_id, "cs101"),
              std::optional<std::string>("lab2"));

    lab2.disconnect(course);
    EXPECT_TRUE(lab2.connected_courses().empty());
    EXPECT_EQ(site_store(home_.database).batch_of(course.issuer, course.client_id, "cs101"),
              std::nullopt);
    EXPECT_NE(token_asked("cs101", address), "");
}

} // namespace
