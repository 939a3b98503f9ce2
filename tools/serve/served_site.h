#pragma once

#include "batch/batch.h"
#include "serve/course/store/store.h"
#include "serve/lti/site_room.h"
#include "serve/served_course.h"
#include "serve/server_lock.h"
#include "serve/site/site.h"
#include "serve/web/site_place.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A site: every batch folder of one folder, each served under its folder's
// name ("/lab1/"), from one process. A request is resolved once, by the
// first segment of its path, to its batch, whose served course then answers
// it with the rest of the path exactly as it answers when served alone; a
// batch keeps its own database, token, codes, sessions and cookies (under its
// own path), and nothing of it answers at another's path. What is not under
// a batch is the site's root: a page that names no batch, the LMS's routes
// of the whole site (see site_room.h), and the same "Not found" for every
// other path, whether or not a batch of that name exists.

// A folder read as a batch fit to serve, with the settings it is served with.
struct batch_to_serve {
    batch folder;
    course_settings settings;
    // Called once the site serves it, with its address (empty without one):
    // what the command keeps of that in the folder.
    std::function<void(const std::string& public_url)> served_at;
};
// Reads the folder `dir` as a batch fit to serve, or throws refusal saying
// why it is not one (yet): the command's own rules.
using batch_reader = std::function<batch_to_serve(const std::filesystem::path& dir)>;

class served_site {
  public:
    // One batch of the site, as served.
    struct served_batch {
        // `held`: the lock of the batch as served so far, when it is served
        // anew with the settings kept since; none: taken here.
        served_batch(const std::filesystem::path& folder, std::string folder_name,
                     batch_to_serve read, bool holds_certificate, const std::string& site_url,
                     const std::string& site_base, served_course::outbound_sender send,
                     std::shared_ptr<server_lock> held = nullptr);
        const std::string name; // its folder's, and its path's first segment
        const std::filesystem::path dir;
        std::string public_url; // the site's address and its name; empty without one
        // First: nothing is opened of a batch served elsewhere.
        const std::shared_ptr<server_lock> lock;
        const course_settings settings; // as served, but the extensions (taken up as they come)
        served_course course;
    };

    // `dir`: the site's folder; `public_url`: the site's address, if given,
    // under which each batch is at its name; `holds_certificate`: the server
    // speaks TLS. Reads no folder: rescan does.
    served_site(std::filesystem::path dir, bool holds_certificate, std::string public_url,
                batch_reader read, served_course::outbound_sender send);
    served_site(const served_site&) = delete;
    served_site& operator=(const served_site&) = delete;
    ~served_site();

    // Looks at the folder again: serves each batch made or moved into it,
    // leaves out each folder that is no batch (with one log line until that
    // changes), serves no more each batch taken out, deleting nothing, and
    // serves anew each batch whose course.sqlite keeps other settings than
    // it is served with (kept there by serve while the site runs).
    void rescan();
    // The address served, once listening: what another server's refusal of
    // a batch of the site names.
    void listening_at(const std::string& address);

    // What the site makes of a request's head (see site.h): its batch
    // found once by the first segment of its path, which resolves the rest
    // as it does when served alone, or the site's root. Its turn group is
    // the batch's, or empty for the root and a path of no batch: one group
    // for every name a stranger may make up. What a batch's own refuses at
    // a look is refused; nothing elsewhere.
    resolved_request resolve(const http_request& head) const;
    // The page for a request refused before its batch was known.
    http_response refusal_page(int status) const;

    // The batch served under `name`, or null.
    std::shared_ptr<served_batch> batch_named(const std::string& name) const;
    // Every batch served now, by name.
    std::vector<std::shared_ptr<served_batch>> batches() const;
    // The batches whose course.sqlite was removed or replaced while they
    // were served: their folders.
    std::vector<std::filesystem::path> databases_moved() const;

  private:
    class root_batches;
    // `head`, under the batch `served` (its name ends at `name_end`), as
    // the batch resolves it.
    resolved_request in_batch(std::shared_ptr<served_batch> served, const http_request& head,
                              std::size_t name_end) const;
    // `request` as its batch answers it: the path under the batch's.
    static http_request under_batch(const http_request& request, std::size_t name_end);
    // The end of the path's first segment, or npos for the root's own.
    static std::size_t batch_name_end(const std::string& path);
    // Each batch served whose course.sqlite keeps settings other than those
    // it is served with, served anew with them, in its place; one that
    // cannot be keeps being served as it was, with one log line.
    void take_up_settings();
    // The answer `make` gives at the site's root, in its place. One that
    // fails is the footing's to refuse (see site.h): with refusal_page(500).
    http_response at_root(const std::function<http_response()>& make) const;
    // The answer of `found`, one of the root's LTI routes: the root's own,
    // or a launch handed to its batch.
    http_response at_root_route(const site_lti_room::route& found,
                                const http_request& request) const;
    // The root's own page, its health and its style sheet; 404 elsewhere.
    http_response root_answer(const http_request& request) const;

    const std::filesystem::path dir_;
    const bool secure_;
    const std::string public_url_;
    const batch_reader read_;
    const served_course::outbound_sender send_;
    site_place root_place_; // the site's root: its path, no title
    // The LTI routes of the one registration of every batch, at the root.
    std::unique_ptr<root_batches> root_batches_;
    std::unique_ptr<site_lti_room> root_lti_;

    // One rescan at a time: the first, at the start, and the turns after.
    std::mutex rescanning_;
    // Batches taken out, while requests under way still hold them.
    std::vector<std::shared_ptr<served_batch>> closing_;
    mutable std::mutex mutex_; // over what follows
    std::map<std::string, std::shared_ptr<served_batch>> served_;
    std::vector<std::filesystem::path> moved_;
    std::string address_;
    // Why each folder left out was, as last logged: logged again on a change.
    std::map<std::string, std::string> left_out_;
    std::string unreadable_; // why the folder could not be read, as last logged
    // Why each batch could not be served anew with its kept settings, as
    // last logged: logged again on a change.
    std::map<std::string, std::string> not_renewed_;
};
