#pragma once

#include "batch/batch.h"
#include "serve/course/store/store.h"
#include "serve/footing/footing.h"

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
bool serve_course(const batch& folder, const footing_settings& listening,
                  const course_settings& settings, const std::string& public_url,
                  const std::function<void()>& on_listening);
