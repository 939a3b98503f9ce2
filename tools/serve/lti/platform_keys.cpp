/*
 * Answers from the kept key set where it can and otherwise fetches it with the mutex released, so
 * that other sets stay available. Callers who need a set being fetched sleep until that fetch ends
 * and share its result.
 */
#include "serve/lti/platform_keys.h"

#include "serve/lti/limits.h"

namespace {} // namespace

platform_keys::found platform_keys::key_set(const std::string& keyset_url, bool again,
                                            unix_seconds now) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool known = by_url_.count(keyset_url) > 0;
    kept& last = by_url_[keyset_url]; // a map's elements stay where they are
    const bool recent = known && now - last.fetched < refetch_after_;
    // With 60 seconds' hold-off and a first fetch at 1000, `again` at 1010 fetches, at 1030 does
    // not (20 < 60), and at 1070 does.
    const bool wanted = last.key_set.empty() ? !recent : again && !(recent && last.fetched_again);
    if (!wanted) {
        return {last.key_set, last.failure};
    }
    if (waiting_ >= most_waiting_) {
        return {"", "", true};
    }
    ++waiting_;
    if (last.fetching) {
        // fetched_ serves every URL, so a wake-up may be for another set; hence the condition.
        fetched_.wait(lock, [&] { return !last.fetching; });
        --waiting_;
        return {last.key_set, last.failure};
    }
    last.fetching = true;
    lock.unlock();
    outbound_request request;
    request.url = keyset_url;
    request.headers = {{"Accept", "application/json"}};
    outbound_answer answer;
    // An exception let through would leave `fetching` set and its waiters asleep for good.
    try {
        answer = send_(request);
    } catch (...) {
        answer.failure = "the fetch of " + keyset_url + " failed";
    }
    const bool fetched_now = answer.failure.empty() && answer.status == 200;
    lock.lock();
    last.failure = fetched_now ? ""
                   : answer.failure.empty()
                       ? keyset_url + " answered " + std::to_string(answer.status)
                       : answer.failure;
    if (fetched_now) {
        last.key_set = answer.body;
    }
    last.fetched = now;
    last.fetched_again = again;
    last.fetching = false;
    --waiting_;
    fetched_.notify_all();
    return {last.key_set, last.failure};
}
