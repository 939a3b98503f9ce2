// The LTI room at a site's root, by itself: which batch a launch's target
// names, as the LMS signed it.
#include "serve/lti/site_room.h"

#include <gtest/gtest.h>

#include <filesystem>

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

} // namespace
