/*
 * Writes a folder or a file under a hidden temporary name beside its target, flushes it, then
 * renames it into place, so a reader of the final name does not meet a half-written result. Both
 * public functions share write_file and remove their temporary on an exception. The folder version
 * also turns stop signals into exceptions, so that an interrupted run takes the same cleanup path.
 */
#include "whole_folder.h"

#include "flush_to_disk.h"
#include "refusal.h"

#include <csignal>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace {

// The handler does no more than set this flag, as little else is allowed inside a signal handler;
// ordinary code reads it later.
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
    // Restores the default action, not a handler that was installed earlier.
    ~stop_signals_noted() {
        for (int signal : signals) {
            std::signal(signal, SIG_DFL);
        }
    }
    stop_signals_noted(const stop_signals_noted&) = delete;
    stop_signals_noted& operator=(const stop_signals_noted&) = delete;

    // Noting a signal stops nothing by itself: long work has to call this between steps.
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

constexpr fs::perms owner_only_folder = fs::perms::owner_all;
constexpr fs::perms owner_only_file = fs::perms::owner_read | fs::perms::owner_write;

// A hidden name beside `path`, for it while it is incomplete.
fs::path hidden_beside(const fs::path& path) {
    std::random_device device;
    return path.parent_path() /
           ("." + path.filename().string() + ".incomplete-" + std::to_string(device()));
}

// A new, empty folder beside `dir`, hidden, that no one else is writing to.
fs::path make_staging_folder(const fs::path& dir) {
    // create_directory returns false when the name is already there, so another random name is
    // tried; a real error throws and ends the loop.
    for (;;) {
        const fs::path staging = hidden_beside(dir);
        if (fs::create_directory(staging)) {
            fs::permissions(staging, owner_only_folder);
            return staging;
        }
    }
}

void write_file(const fs::path& file, const std::string& content) {
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        // Narrowed while the file is still empty, so the content is not readable by others even
        // briefly.
        fs::permissions(file, owner_only_file);
        out << content;
        // Closed before the test, because buffered bytes may fail to reach the file only at this
        // point.
        out.close();
        if (!out) {
            throw refusal(file.string() + ": cannot be written");
        }
    }
    flush_to_disk(file);
}

bool is_empty_folder(const fs::path& dir) {
    return fs::is_directory(dir) && fs::is_empty(dir);
}

} // namespace

void write_whole_folder(const fs::path& given_dir, const std::vector<folder_file>& files) {
    const fs::path dir = fs::absolute(given_dir).lexically_normal();
    if (fs::exists(given_dir) && !is_empty_folder(given_dir)) {
        throw refusal(given_dir.string() +
                      ": already exists and is not an empty folder; it was left as it is "
                      "(a new batch needs a folder of its own)");
    }
    stop_signals_noted signals;
    fs::create_directories(dir.parent_path());
    const fs::path staging = make_staging_folder(dir);
    try {
        for (const folder_file& file : files) {
            stop_signals_noted::throw_if_stopped();
            write_file(staging / file.name, file.content);
        }
        // The folder's own entries go to disk before the rename, or a crash could leave the final
        // name on a folder missing some files.
        flush_to_disk(staging);
        // The last look at the flag: a signal noted after this no longer undoes the folder.
        stop_signals_noted::throw_if_stopped();
        std::error_code replaced;
        fs::rename(staging, dir, replaced);
        // Where rename cannot replace an empty folder, it goes first: it holds nothing.
        if (replaced && is_empty_folder(dir) && fs::remove(dir)) {
            fs::rename(staging, dir);
        } else if (replaced) {
            throw fs::filesystem_error("cannot be put in place", dir, replaced);
        }
    } catch (...) {
        // With an error code, remove_all reports a failed cleanup here instead of throwing over
        // the original exception.
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        throw;
    }
    // The rename changed the parent's entries, so the parent is flushed too.
    flush_to_disk(dir.parent_path());
}

void write_whole_file(const fs::path& given_file, const std::string& content) {
    const fs::path file = fs::absolute(given_file).lexically_normal();
    // In the same folder as the target, so the rename does not have to cross file systems.
    const fs::path beside = hidden_beside(file);
    try {
        write_file(beside, content);
        fs::rename(beside, file);
    } catch (...) {
        std::error_code ignored;
        fs::remove(beside, ignored);
        throw;
    }
    flush_to_disk(file.parent_path());
}
