// The footing asks the site of each request once, at its head, and keeps
// what the site said to the request's end: the head the site is handed has
// no body yet, the body is held to the bound it gave, the refusal it gave
// goes out before the body is read, and the answer it gave is handed the
// whole request, on the thread that serves the connections or, when it said
// the answer may wait, on one of the pool's.
#include "footing_in_process.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// What a test's site was asked, and on which threads.
struct asked {
    std::mutex mutex;
    std::vector<http_request> heads;
    std::thread::id resolved_on;
    std::thread::id answered_on;
};

// Refuses a request that says "X-Refused: yes" at a look; bounds the body of
// /small to 5 bytes; answers /waits on the pool; answers each with its
// method, path and body.
site site_that_writes_down(asked& seen) {
    site what;
    what.resolve = [&seen](const http_request& head) {
        {
            const std::lock_guard<std::mutex> hold(seen.mutex);
            seen.heads.push_back(head);
            seen.resolved_on = std::this_thread::get_id();
        }
        resolved_request resolved;
        if (head.header("X-Refused") == "yes") {
            resolved.refused.emplace();
            resolved.refused->status = 403;
            resolved.refused->body = "refused at a look";
        }
        resolved.body_limit = head.path == "/small" ? 5 : 1000;
        resolved.may_wait = head.path == "/waits";
        resolved.answer = [&seen](const http_request& request) {
            {
                const std::lock_guard<std::mutex> hold(seen.mutex);
                seen.answered_on = std::this_thread::get_id();
            }
            http_response answer;
            answer.body = request.method + " " + request.path + " " + request.body;
            return answer;
        };
        return resolved;
    };
    what.refuse = [](int status) {
        http_response refused;
        refused.status = status;
        refused.body = "refused by the footing";
        return refused;
    };
    return what;
}

TEST(resolved_once, asks_the_site_once_at_the_head_and_keeps_what_it_said) {
    asked seen;
    footing_in_process footing(site_that_writes_down(seen), footing_bounds{});
    ASSERT_NE(footing.port(), 0);
    const struct {
        const char* name;
        const char* path;
        const char* body;
        bool refused_at_a_look;
        int status;
        const char* answer;
        bool on_the_pool;
    } cases[] = {
        {"answered on the serving thread", "/page", "hello", false, 200, "POST /page hello", false},
        {"answered on the pool", "/waits", "hello", false, 200, "POST /waits hello", true},
        {"a body within the site's bound", "/small", "12345", false, 200, "POST /small 12345",
         false},
        {"a body past the site's bound", "/small", "123456", false, 413, "refused by the footing",
         false},
        {"refused at a look", "/page", "hello", true, 403, "refused at a look", false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        {
            const std::lock_guard<std::mutex> hold(seen.mutex);
            seen.heads.clear();
            seen.answered_on = std::thread::id();
        }
        httplib::Headers headers;
        if (each.refused_at_a_look) {
            headers.emplace("X-Refused", "yes");
        }
        const httplib::Result answered =
            footing.client_from("127.0.0.2")->Post(each.path, headers, each.body, "text/plain");
        ASSERT_TRUE(answered) << footing.log();
        EXPECT_EQ(answered->status, each.status);
        EXPECT_EQ(answered->body, each.answer);
        const std::lock_guard<std::mutex> hold(seen.mutex);
        ASSERT_EQ(seen.heads.size(), 1U);
        EXPECT_EQ(seen.heads[0].path, each.path);
        EXPECT_EQ(seen.heads[0].body, "");
        if (each.status == 200) {
            EXPECT_EQ(seen.answered_on != seen.resolved_on, each.on_the_pool);
        } else {
            EXPECT_EQ(seen.answered_on, std::thread::id()) << "answered by the site";
        }
    }
}

} // namespace
