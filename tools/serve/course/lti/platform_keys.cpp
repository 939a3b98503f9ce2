/*
 * Answers from the kept key sets where it can, and otherwise fetches and keeps the result,
 * failures included. The lock is released during the fetch, so a slow platform does not hold up
 * launches of others; two callers may then fetch the same URL, and the later result stays.
 */
#include "serve/course/lti/platform_keys.h"

namespace {

constexpr unix_seconds refetch_after = 60;

} // namespace

std::string platform_keys::key_set(const std::string& keyset_url, bool again, unix_seconds now,
                                   std::string& failure) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto found = by_url_.find(keyset_url);
        if (found != by_url_.end()) {
            const kept& last = found->second;
            const bool recent = now - last.fetched < refetch_after;
            // Say a set was first fetched at 100. Asking `again` at 110 fetches, at 130 gets the
            // kept set, and at 170 fetches once more, 60 seconds having passed.
            const bool wanted =
                last.key_set.empty() ? !recent : again && !(recent && last.fetched_again);
            if (!wanted) {
                failure = last.failure;
                return last.key_set;
            }
        }
    }
    outbound_request request;
    request.url = keyset_url;
    request.headers = {{"Accept", "application/json"}};
    const outbound_answer answer = send_(request);
    const bool fetched = answer.failure.empty() && answer.status == 200;
    failure = fetched                  ? ""
              : answer.failure.empty() ? keyset_url + " answered " + std::to_string(answer.status)
                                       : answer.failure;
    const std::lock_guard<std::mutex> lock(mutex_);
    by_url_[keyset_url] = {fetched ? answer.body : "", failure, now, again};
    return fetched ? answer.body : "";
}
