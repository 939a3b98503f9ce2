/*
 * Writes files and folders in steps that can be undone. Content first goes under a hidden name
 * beside its target and is flushed; a rename or a hard link then gives it its real name, the
 * folder around it is flushed, and a failure there takes the step back. The writers differ in
 * their unit: a whole folder, a single file, or a group of added files with at most one replaced
 * last. The two that work on folders also note stop signals and check for them between steps.
 * file_before keeps a file's old content in memory and restores it through write_whole_file.
 */
#include "files/whole_folder.h"

#include "base/refusal.h"
#include "files/hidden_names.h"
#include "files/private_files.h"
#include "files/read_file.h"

#include <algorithm>
#include <csignal>
#include <ostream>
#include <sstream>
#include <utility>

namespace fs = std::filesystem;

namespace {

// A type that a signal handler may write to. Nothing here sets it back to zero, so once a signal
// is noted, each later check throws as well.
volatile std::sig_atomic_t stop_signal = 0;

extern "C" void note_stop_signal(int signal) {
    stop_signal = signal;
}

// While it lives, a stop signal is noted instead of ending the process, so
// that the half-made folder can be removed first.
class stop_signals_noted {
  public:
    stop_signals_noted() {
        for (int signal : signals) {
            std::signal(signal, note_stop_signal);
        }
    }
    // The signals go back to their default action, whatever handling they had before.
    ~stop_signals_noted() {
        for (int signal : signals) {
            std::signal(signal, SIG_DFL);
        }
    }
    stop_signals_noted(const stop_signals_noted&) = delete;
    stop_signals_noted& operator=(const stop_signals_noted&) = delete;

    // A noted signal takes effect only where this is called, so a file being written is finished
    // first, and the exception then runs the caller's clean-up.
    static void throw_if_stopped() {
        if (stop_signal != 0) {
            throw interrupted("stopped by a signal");
        }
    }

  private:
#ifdef SIGHUP
    static constexpr int signals[] = {SIGINT, SIGTERM, SIGHUP};
#else
    static constexpr int signals[] = {SIGINT, SIGTERM};
#endif
};

// A new, empty, private folder beside `dir`, hidden and locked while it
// lives, so that no other run takes it for left over.
std::pair<fs::path, std::optional<folder_lock>> make_staging_folder(const fs::path& dir) {
    // A false return means the name is taken, so another one is tried; any other failure leaves
    // the loop as an exception. The lock travels in the returned pair, and the caller must keep it
    // for as long as it uses the folder.
    for (;;) {
        const fs::path staging = hidden_beside(dir);
        if (make_private_folder(staging)) {
            return {staging, folder_lock::try_lock(staging)};
        }
    }
}

// `given` as the user meant it: a trailing slash names the same folder.
fs::path as_meant(const fs::path& given) {
    // "out/batch/" has an empty last part after normalising, so its parent path, ".../out/batch",
    // is taken. Without this the hidden folder would be made inside the target instead of beside
    // it.
    fs::path path = fs::absolute(given).lexically_normal();
    return path.has_filename() ? path : path.parent_path();
}

bool is_empty_folder(const fs::path& dir) {
    // The folder test comes first because fs::is_empty is also true of a file of zero bytes.
    return fs::is_directory(dir) && fs::is_empty(dir);
}

// Flushes the folder that a rename changed; when it cannot be, `take_back`
// undoes the rename, and the refusal says what is as it was.
template <typename TakeBack>
void flush_renamed(const fs::path& folder, const std::string& named, const std::string& as_it_was,
                   TakeBack take_back) {
    try {
        flush_to_disk(folder);
    } catch (const fs::filesystem_error& error) {
        // The undoing reports through an error code instead of throwing, so that the refusal can
        // tell both what failed and whether the old state is back.
        std::error_code undone;
        take_back(undone);
        throw refusal(named + ": " + folder.string() +
                      " cannot be flushed to disk: " + error.code().message() +
                      (undone ? "; it could not be taken back either (" + undone.message() + ")"
                              : "; " + as_it_was));
    }
}

// The file `file` as it is, under a second hidden name, to put back if its
// replacement cannot be kept; empty when there is no such file.
std::optional<fs::path> kept_aside(const fs::path& file) {
    // symlink_status looks at the name itself, so a symbolic link whose target is gone still
    // counts as there.
    if (!fs::exists(fs::symlink_status(file))) {
        return std::nullopt;
    }
    const fs::path aside = hidden_beside(file);
    // A hard link copies nothing: the old content stays reachable under the second name after a
    // rename takes the first one away.
    fs::create_hard_link(file, aside);
    return aside;
}

} // namespace

void write_whole_folder(const fs::path& given_dir, const std::vector<folder_file>& files,
                        std::ostream& notes) {
    const fs::path dir = as_meant(given_dir);
    const fs::file_status status = fs::symlink_status(dir);
    if (fs::is_symlink(status)) {
        throw refusal(given_dir.string() +
                      ": is a symbolic link; it was left as it is (give the folder itself)");
    }
    // is_empty_folder follows symbolic links, so the check above has to come first, or a link to
    // an empty folder would be accepted. The result is kept because the undoing below needs it
    // once the folder has been replaced.
    const bool was_empty_folder = is_empty_folder(dir);
    if (fs::exists(status) && !was_empty_folder) {
        throw refusal(given_dir.string() +
                      ": already exists and is not an empty folder; it was left as it is "
                      "(a new batch needs a folder of its own)");
    }
    stop_signals_noted signals;
    fs::create_directories(dir.parent_path());
    // A staging folder whose lock can be taken has no writer any more.
    remove_left_over(
        dir.parent_path(),
        [&](const fs::directory_entry& entry, const std::string& hidden_for) {
            return hidden_for == dir.filename() && entry.is_directory() &&
                   folder_lock::try_lock(entry.path());
        },
        notes);
    const std::pair<fs::path, std::optional<folder_lock>> made = make_staging_folder(dir);
    const fs::path& staging = made.first;
    try {
        for (const folder_file& file : files) {
            stop_signals_noted::throw_if_stopped();
            write_private_file(staging / file.name, file.content);
        }
        // The files were flushed one by one; this flushes the folder that lists them, before the
        // rename makes it visible.
        flush_to_disk(staging);
        // The last check: a signal that comes later no longer undoes the folder.
        stop_signals_noted::throw_if_stopped();
        // Takes the place of an empty folder, and of nothing else.
        fs::rename(staging, dir);
    } catch (...) {
        // Clean-up errors go into a code that is dropped, so that the exception rethrown is the
        // one that caused the failure.
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        throw;
    }
    flush_renamed(dir.parent_path(), given_dir.string(), "nothing was made",
                  [&](std::error_code& error) {
                      // Renaming back takes the folder from its real name in one step, before its
                      // files are deleted one by one. An empty folder that was there before is
                      // made anew.
                      fs::rename(dir, staging, error);
                      if (!error) {
                          fs::remove_all(staging, error);
                      }
                      if (!error && was_empty_folder) {
                          make_private_folder(dir);
                      }
                  });
}

void write_whole_file(const fs::path& given_file, const std::string& content, std::ostream& notes) {
    const fs::path file = fs::absolute(given_file).lexically_normal();
    remove_left_over(
        file.parent_path(),
        [&](const fs::directory_entry& entry, const std::string& hidden_for) {
            // Hidden files carry no lock, so each regular file hidden for this name counts as left
            // over; two writes of the same file must not overlap.
            return hidden_for == file.filename() && entry.is_regular_file();
        },
        notes);
    const fs::path beside = hidden_beside(file);
    std::optional<fs::path> aside;
    try {
        try {
            write_private_file(beside, content);
            // The second name has to exist before the rename, which drops the old file's only
            // other name.
            aside = kept_aside(file);
            fs::rename(beside, file);
        } catch (const fs::filesystem_error& error) {
            throw refusal(given_file.string() + ": cannot be written: " + error.code().message() +
                          "; nothing was written to it");
        }
    } catch (...) {
        std::error_code ignored;
        fs::remove(beside, ignored);
        // With `aside` set, it was the rename that failed, so the old file still has its own name
        // and the second one can go.
        if (aside) {
            fs::remove(*aside, ignored);
        }
        throw;
    }
    flush_renamed(file.parent_path(), given_file.string(), "it is as it was",
                  [&](std::error_code& error) {
                      // Renaming the old file back also replaces the new one; where there was no
                      // old file, removing the new one restores that state.
                      if (aside) {
                          fs::rename(*aside, file, error);
                      } else {
                          fs::remove(file, error);
                      }
                  });
    if (aside) {
        std::error_code ignored;
        fs::remove(*aside, ignored);
    }
}

void add_to_folder(const fs::path& dir, const std::vector<folder_file>& added,
                   const std::optional<folder_file>& replaced) {
    stop_signals_noted signals;
    // `hidden` follows the order of writing: with two added files and a replacement, entries 0 and
    // 1 belong to the added files and the last to the replacement. `placed` holds only the names
    // this call has linked, so undoing never removes a file that was there before.
    std::vector<fs::path> hidden;
    std::vector<fs::path> placed;
    std::optional<fs::path> aside;
    const auto refuse = [&](const std::string& name, const char* what,
                            const std::error_code& code) {
        return refusal((dir / name).string() + ": " + what + ": " + code.message() +
                       "; nothing was added");
    };
    const auto write_beside = [&](const folder_file& file) {
        stop_signals_noted::throw_if_stopped();
        // Recorded before the write, so that a file left half-written by a failure is removed too.
        hidden.push_back(hidden_beside(dir / file.name));
        try {
            write_private_file(hidden.back(), file.content);
        } catch (const fs::filesystem_error& error) {
            throw refuse(file.name, "cannot be written", error.code());
        }
    };
    const auto remove_placed = [&](std::error_code& error) {
        for (const fs::path& file : placed) {
            fs::remove(file, error);
        }
    };
    try {
        std::for_each(added.begin(), added.end(), write_beside);
        if (replaced) {
            write_beside(*replaced);
        }
        for (std::size_t i = 0; i < added.size(); ++i) {
            stop_signals_noted::throw_if_stopped();
            std::error_code linked;
            // Making a hard link fails when the name is taken, where a rename would silently
            // replace the file.
            fs::create_hard_link(hidden[i], dir / added[i].name, linked);
            if (linked) {
                throw refuse(added[i].name, "cannot be added", linked);
            }
            placed.push_back(dir / added[i].name);
        }
        stop_signals_noted::throw_if_stopped();
        if (replaced) {
            try {
                aside = kept_aside(dir / replaced->name);
            } catch (const fs::filesystem_error& error) {
                throw refuse(replaced->name, "cannot be kept aside", error.code());
            }
            std::error_code renamed;
            fs::rename(hidden.back(), dir / replaced->name, renamed);
            if (renamed) {
                throw refuse(replaced->name, "cannot be replaced", renamed);
            }
            // The rename used up this hidden name; the entries that stay are second names of the
            // added files.
            hidden.pop_back();
        }
    } catch (...) {
        std::error_code ignored;
        remove_placed(ignored);
        for (const fs::path& file : hidden) {
            fs::remove(file, ignored);
        }
        if (aside) {
            fs::remove(*aside, ignored);
        }
        throw;
    }
    std::error_code ignored;
    for (const fs::path& file : hidden) {
        fs::remove(file, ignored); // a second name of a placed file
    }
    flush_renamed(dir, dir.string(), "nothing was added", [&](std::error_code& error) {
        if (aside) {
            fs::rename(*aside, dir / replaced->name, error);
        }
        remove_placed(error);
    });
    if (aside) {
        fs::remove(*aside, ignored);
    }
}

file_before::file_before(std::filesystem::path file) : file_(std::move(file)) {
    // An empty file is kept as an empty string, which differs from no content at all: put_back
    // writes the first again and removes the second. The content is read here, so the object must
    // be made before the command writes the file.
    if (std::filesystem::exists(std::filesystem::symlink_status(file_))) {
        content_ = read_whole_file(file_.string());
    }
}

void file_before::put_back() const {
    std::ostringstream notes;
    if (content_) {
        write_whole_file(file_, *content_, notes);
    } else {
        std::error_code ignored;
        std::filesystem::remove(file_, ignored);
    }
}
