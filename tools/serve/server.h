#pragma once

#include "batch/batch.h"
#include "serve/course/store/store.h"
#include "serve/footing/footing.h"
#include "serve/served_site.h"

#include <chrono>
#include <filesystem>
#include <functional>

// Serves the batch `folder` and its bundles to its students, and the class's
// progress to its instructor, until SIGINT or SIGTERM; returns once every
// request under way is answered. The first line on standard error is the
// address it listens on, then, when it listens on every address, one line
// for each address of this machine; then one line per request. `settings`
// are kept in the course's database once it listens, and `on_listening`
// is called then, before the first line. Throws refusal when it
// cannot start: another server holds the batch, or the address is taken.
// `public_url` is the address students open, if there is one. Returns
// whether every hand-in it answered is in the batch's course.sqlite, false
// when that file was removed or replaced under it.
bool serve_batch(const batch& folder, const footing_settings& listening,
                 const course_settings& settings, const std::string& public_url,
                 const std::function<void()>& on_listening);

// A site: serves every batch folder in `dir`, each under its folder's name
// (see served_site.h), until SIGINT or SIGTERM, looking at `dir` again
// every `rescan_every` for batches made, moved in or taken out. The log is
// as serve_batch's, with one line per batch served, left out or taken out.
// `read` reads a folder as a batch fit to serve. Returns whether every
// hand-in answered is in its batch's course.sqlite.
bool serve_site(const std::filesystem::path& dir, const footing_settings& listening,
                const std::string& public_url, const batch_reader& read,
                std::chrono::milliseconds rescan_every);
