#include "files/whole_folder.h"

#include "batch/kernel_random.h"
#include "files/private_files.h"
#include "refusal.h"

#include <algorithm>
#include <csignal>

namespace fs = std::filesystem;

namespace {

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
    ~stop_signals_noted() {
        for (int signal : signals) {
            std::signal(signal, SIG_DFL);
        }
    }
    stop_signals_noted(const stop_signals_noted&) = delete;
    stop_signals_noted& operator=(const stop_signals_noted&) = delete;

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

// A hidden name beside `path`, for it while it is incomplete.
fs::path hidden_beside(const fs::path& path) {
    kernel_random source;
    return path.parent_path() / ("." + path.filename().string() + ".incomplete-" +
                                 std::to_string(source() % 1000000000));
}

// A new, empty, private folder beside `dir`, hidden, that no one else is writing to.
fs::path make_staging_folder(const fs::path& dir) {
    for (;;) {
        const fs::path staging = hidden_beside(dir);
        if (make_private_folder(staging)) {
            return staging;
        }
    }
}

// `given` as the user meant it: a trailing slash names the same folder.
fs::path as_meant(const fs::path& given) {
    fs::path path = fs::absolute(given).lexically_normal();
    return path.has_filename() ? path : path.parent_path();
}

bool is_empty_folder(const fs::path& dir) {
    return fs::is_directory(dir) && fs::is_empty(dir);
}

} // namespace

void write_whole_folder(const fs::path& given_dir, const std::vector<folder_file>& files) {
    const fs::path dir = as_meant(given_dir);
    const fs::file_status status = fs::symlink_status(dir);
    if (fs::is_symlink(status)) {
        throw refusal(given_dir.string() +
                      ": is a symbolic link; it was left as it is (give the folder itself)");
    }
    if (fs::exists(status) && !is_empty_folder(dir)) {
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
            write_private_file(staging / file.name, file.content);
        }
        flush_to_disk(staging);
        stop_signals_noted::throw_if_stopped();
        // Takes the place of an empty folder, and of nothing else.
        fs::rename(staging, dir);
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        throw;
    }
    flush_to_disk(dir.parent_path());
}

void write_whole_file(const fs::path& given_file, const std::string& content) {
    const fs::path file = fs::absolute(given_file).lexically_normal();
    const fs::path beside = hidden_beside(file);
    try {
        write_private_file(beside, content);
        fs::rename(beside, file);
    } catch (const fs::filesystem_error& error) {
        std::error_code ignored;
        fs::remove(beside, ignored);
        throw refusal(given_file.string() + ": cannot be written: " + error.code().message() +
                      "; nothing was written to it");
    } catch (...) {
        std::error_code ignored;
        fs::remove(beside, ignored);
        throw;
    }
    flush_to_disk(file.parent_path());
}

void add_to_folder(const fs::path& dir, const std::vector<folder_file>& added,
                   const std::optional<folder_file>& replaced) {
    stop_signals_noted signals;
    std::vector<fs::path> hidden;
    std::vector<fs::path> placed;
    const auto refuse = [&](const std::string& name, const char* what,
                            const std::error_code& code) {
        return refusal((dir / name).string() + ": " + what + ": " + code.message() +
                       "; nothing was added");
    };
    const auto write_beside = [&](const folder_file& file) {
        stop_signals_noted::throw_if_stopped();
        hidden.push_back(hidden_beside(dir / file.name));
        try {
            write_private_file(hidden.back(), file.content);
        } catch (const fs::filesystem_error& error) {
            throw refuse(file.name, "cannot be written", error.code());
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
            fs::create_hard_link(hidden[i], dir / added[i].name, linked);
            if (linked) {
                throw refuse(added[i].name, "cannot be added", linked);
            }
            placed.push_back(dir / added[i].name);
        }
        stop_signals_noted::throw_if_stopped();
        if (replaced) {
            fs::rename(hidden.back(), dir / replaced->name);
            hidden.pop_back();
        }
    } catch (...) {
        std::error_code ignored;
        for (const fs::path& file : placed) {
            fs::remove(file, ignored);
        }
        for (const fs::path& file : hidden) {
            fs::remove(file, ignored);
        }
        throw;
    }
    std::error_code ignored;
    for (const fs::path& file : hidden) {
        fs::remove(file, ignored); // a second name of a placed file
    }
    flush_to_disk(dir);
}
