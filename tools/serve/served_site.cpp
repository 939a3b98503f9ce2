/*
 * Splits each request between the site's root and one batch, in two steps: resolve looks at the
 * head alone and returns limits with a closure, and that closure later answers the whole request.
 * Closures for a batch hold it by shared pointer, so a rescan can drop it from served_ while an
 * answer is under way. Answers made here for the root are built inside root_place_ and given the
 * safety headers. A launch the root's LTI room hands over is answered by the batch's own course.
 * mutex_ is held just long enough to copy out of the shared members.
 */
#include "serve/served_site.h"

#include "serve/course/base/limits.h"
#include "serve/course/pages/pages.h"
#include "serve/lti/launch_steps.h"
#include "serve/lti/site_home.h"
#include "serve/web/page_frame.h"
#include "serve/web/responses.h"
#include "serve/web/site_path.h"

#include <utility>

namespace fs = std::filesystem;

// The batches of the site as the LTI room at its root reaches them.
class served_site::root_batches final : public site_batches {
  public:
    explicit root_batches(served_site& site) : site_(site) {}

    // Goes over the copy batches() gives, so mutex_ is free again before the first course is
    // touched.
    std::vector<std::pair<std::string, std::shared_ptr<lti_room>>> rooms() override {
        std::vector<std::pair<std::string, std::shared_ptr<lti_room>>> each;
        for (const std::shared_ptr<served_batch>& served : site_.batches()) {
            // Held as the batch is: one taken out meanwhile closes after.
            each.emplace_back(served->name,
                              std::shared_ptr<lti_room>(served, &served->course.lti()));
        }
        return each;
    }

  private:
    served_site& site_;
};

// Members are initialised in the order the header declares them: public_url and the course's base
// read name, as folder_name is moved from by then, and a lock that cannot be taken throws before
// the course is built. With a site_base of "/" and the name "lab1" the course's base is "/lab1/".
// The folder's parent must be the site's folder, for the LTI home is found from it.
served_site::served_batch::served_batch(const fs::path& folder, std::string folder_name,
                                        batch_to_serve read, bool holds_certificate,
                                        const std::string& site_url, const std::string& site_base,
                                        served_course::outbound_sender send,
                                        std::shared_ptr<server_lock> held)
    : name(std::move(folder_name)), dir(folder),
      public_url(site_url.empty() ? "" : site_url + name + "/"),
      lock(held ? std::move(held) : std::make_shared<server_lock>(dir, "the site serves it")),
      settings(read.settings), course(read.folder, holds_certificate, read.settings, public_url,
                                      std::move(send), &seconds_now, site_base + name + "/",
                                      site_batch{name, site_lti_home(folder.parent_path())}) {
    // Both steps wait for a fully built course; if either throws, so does the constructor, and the
    // batch never gets into served_.
    course.keep_settings();
    if (read.served_at) {
        read.served_at(public_url);
    }
}

// public_url is not moved from, because three members read it; public_url_ ends in a slash unless
// empty, so a batch's name can be appended as it is. root_lti_ refers to *root_batches_, which is
// therefore declared before it. mutex_ and served_ are declared later still, so rooms() must not
// be called until this constructor is done.
served_site::served_site(fs::path dir, bool holds_certificate, std::string public_url,
                         batch_reader read, served_course::outbound_sender send)
    : dir_(std::move(dir)), secure_(holds_certificate || public_url.rfind("https://", 0) == 0),
      public_url_(public_url.empty() || public_url.back() == '/' ? public_url : public_url + "/"),
      read_(std::move(read)), send_(std::move(send)), root_place_{site_base_of(public_url_), ""},
      root_batches_(std::make_unique<root_batches>(*this)),
      root_lti_(std::make_unique<site_lti_room>(site_lti_home(dir_), public_url, *root_batches_,
                                                send_)) {}

// Defined here, where root_batches is a complete type, as its unique_ptr needs.
served_site::~served_site() = default;

void served_site::listening_at(const std::string& address) {
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        address_ = address;
    }
    // Outside the block above, since batches() locks mutex_ itself. Storing the address first
    // leaves no gap: a batch that rescan adds afterwards gets its address there, and one added
    // before is in this list.
    for (const std::shared_ptr<served_batch>& served : batches()) {
        served->lock->note_address(address + "/" + served->name + "/");
    }
}

// For "/lab1/quiz" and for "/lab1" this is 5, the latter being the path's whole size; for "/" or
// an empty path it is npos.
std::size_t served_site::batch_name_end(const std::string& path) {
    if (path.size() < 2 || path.front() != '/') {
        return std::string::npos;
    }
    const std::size_t end = path.find('/', 1);
    return end == std::string::npos ? path.size() : end;
}

// With name_end 5, "/lab1/quiz" becomes "/quiz" and "/lab1" becomes an empty path. The caller's
// request keeps its full path.
http_request served_site::under_batch(const http_request& request, std::size_t name_end) {
    http_request under = request;
    under.path = request.path.substr(name_end);
    return under;
}

resolved_request served_site::resolve(const http_request& head) const {
    resolved_request resolved;
    resolved.body_limit = limits::form_body;
    // Asked before any batch; the closure keeps the pointer found, so the route must outlive the
    // answer.
    if (const site_lti_room::route* found = site_lti_room::route_of(head)) {
        resolved.body_limit = found->policy.body_limit;
        resolved.may_wait = found->policy.answered_when == answered::may_wait;
        resolved.answer = [this, found](const http_request& request) {
            return at_root_route(*found, request);
        };
        return resolved;
    }
    const std::size_t name_end = batch_name_end(head.path);
    if (name_end != std::string::npos) {
        // Held for the whole request: a batch taken out meanwhile closes after it.
        std::shared_ptr<served_batch> served = batch_named(head.path.substr(1, name_end - 1));
        if (served) {
            return in_batch(std::move(served), head, name_end);
        }
        if (name_end < head.path.size()) {
            // By the path alone: the same for a name that is a batch's and one that is not.
            const served_course::route_found found =
                served_course::route_of(under_batch(head, name_end));
            // Just the limits come from the batch's table; the answer is still root_answer's, a
            // 404 for such a path.
            resolved.body_limit = found.body_limit();
            resolved.may_wait = found.may_wait();
        }
    }
    resolved.answer = [this](const http_request& request) {
        return at_root([&] { return root_answer(request); });
    };
    return resolved;
}

resolved_request served_site::in_batch(std::shared_ptr<served_batch> served,
                                       const http_request& head, std::size_t name_end) const {
    resolved_request resolved = served->course.resolve(under_batch(head, name_end));
    resolved.turn_group = served->name;
    // A bare "/lab1" is redirected to "/lab1/", in place of the answer the course resolved for an
    // empty path.
    if (name_end == head.path.size()) {
        resolved.answer = [this, served](const http_request&) {
            const answering_for here(root_place_);
            return with_safety_headers(see_other("/" + served->name + "/"), secure_);
        };
        return resolved;
    }
    // The course's answer is moved into the new closure before resolved.answer is overwritten.
    // name_end was measured on the head, so the whole request must come with the same path.
    resolved.answer = [served, name_end,
                       answer = std::move(resolved.answer)](const http_request& request) {
        http_response response = answer(under_batch(request, name_end));
        if (response.made_while_sent) {
            // Made after this returns: the batch is held until it is whole.
            response.made_while_sent = [served, make = std::move(response.made_while_sent)](
                                           const http_response::piece_taker& put) { make(put); };
        }
        return response;
    };
    return resolved;
}

http_response served_site::refusal_page(int status) const {
    const answering_for here(root_place_);
    return with_safety_headers(page(refusal_page_for(status), status), secure_);
}

// Returns an owning copy, so the batch stays usable after mutex_ is released, even if it is taken
// out at once.
std::shared_ptr<served_site::served_batch> served_site::batch_named(const std::string& name) const {
    const std::lock_guard<std::mutex> hold(mutex_);
    const auto found = served_.find(name);
    return found == served_.end() ? nullptr : found->second;
}

// In name order, as the map keeps them. Must not be called with mutex_ held, which is not
// recursive.
std::vector<std::shared_ptr<served_site::served_batch>> served_site::batches() const {
    const std::lock_guard<std::mutex> hold(mutex_);
    std::vector<std::shared_ptr<served_batch>> each;
    for (const auto& [name, served] : served_) {
        each.push_back(served);
    }
    return each;
}

std::vector<fs::path> served_site::databases_moved() const {
    std::vector<fs::path> moved;
    {
        // rescan fills moved_ with batches already taken out; those still served are asked below,
        // without the lock. A folder put back and moved again can be listed twice.
        const std::lock_guard<std::mutex> hold(mutex_);
        moved = moved_;
    }
    for (const std::shared_ptr<served_batch>& served : batches()) {
        if (served->course.database_moved()) {
            moved.push_back(served->dir);
        }
    }
    return moved;
}

// Takes a function rather than a finished response because the page has to be made while
// root_place_ is in force.
http_response served_site::at_root(const std::function<http_response()>& make) const {
    const answering_for here(root_place_);
    return with_safety_headers(make(), secure_);
}

http_response served_site::at_root_route(const site_lti_room::route& found,
                                         const http_request& request) const {
    // at_root can return nothing but a response, so a launch is carried out of it through this
    // variable and the empty response is dropped. The batch then answers outside the root's place.
    std::optional<handed_launch> handed;
    http_response answered = at_root([&] {
        site_root_answer given = root_lti_->answer(found, request);
        if (handed_launch* launch = std::get_if<handed_launch>(&given)) {
            handed = std::move(*launch);
            return http_response();
        }
        return std::get<http_response>(std::move(given));
    });
    if (!handed) {
        return answered;
    }
    // Held while it is answered: a batch taken out meanwhile closes after it.
    const std::shared_ptr<served_batch> served = batch_named(handed->batch);
    // The batch can be gone between the root's check of the launch and this lookup.
    if (!served) {
        return at_root([&] {
            return root_lti_->framed(launch_refused(
                request.client, 404, "the activity's course is not served here (any more)"));
        });
    }
    return served->course.take_launch(*handed, request);
}

// Paths are matched exactly and for reading requests alone, so "/health/" or a form posted to "/"
// falls through to the 404.
http_response served_site::root_answer(const http_request& request) const {
    if (request.reads() && request.path == "/") {
        // Names no course and no batch: a stranger learns nothing here.
        return page(notice_page("Course server",
                                "Open the address of your course that your instructor gave you."));
    }
    if (request.reads() && request.path == "/health") {
        return {};
    }
    if (request.reads() && request.path == "/style.css") {
        http_response response;
        response.body = std::string(style_sheet_text());
        // 31536000 seconds is 365 days, and immutable tells the browser not to ask again
        // meanwhile, so a changed sheet may go unseen at an address already cached.
        return response.with("Content-Type", "text/css; charset=utf-8")
            .with("Cache-Control", "public, max-age=31536000, immutable");
    }
    return page(refusal_page_for(404), 404);
}
