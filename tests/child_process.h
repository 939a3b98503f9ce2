#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Long enough for a running program to have ended if it were not waiting.
inline constexpr std::chrono::milliseconds still_waiting{300};
// Far longer than any run that does not wait should take, even under an
// emulator on a loaded machine; a run that waits instead still fails, later.
inline constexpr std::chrono::milliseconds ends_promptly{120000};

// A program started as a real process, its standard streams attached as
// the test asks, so that pipes, closed streams and end of input behave as
// they do for a student.
class child_process {
  public:
    // `terminal` puts standard input and output on one new pseudo-terminal,
    // the child's controlling terminal, as a student's shell would: what it
    // echoes and writes is the screen, and writing to it is typing.
    enum class stream { pipe, closed, null_device, full_device, pipe_without_reader, terminal };

    struct setup {
        stream input = stream::pipe;
        stream output = stream::pipe;
        std::optional<std::size_t> address_space_limit; // bytes, for the whole process
        // Bytes any one file may grow to; a write beyond fails (SIGXFSZ is ignored).
        std::optional<std::size_t> file_size_limit;
        // The permission bits the child's umask takes away, as the shell's `umask` sets them.
        std::optional<unsigned> umask;
    };

    // `command` is the program's path followed by its arguments.
    child_process(const std::vector<std::string>& command, const setup& how);
    explicit child_process(const std::vector<std::string>& command)
        : child_process(command, setup{}) {}
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;
    ~child_process();

    // Writes to standard input; a reader that has gone is not an error here.
    void write(std::string_view bytes);
    void close_input();
    void send_signal(int signal);

    // Collects output (the screen, on a terminal) until it holds `text`;
    // false on time-out.
    bool wait_for_output(std::string_view text, std::chrono::milliseconds limit);
    // Collects output until the process ends; false if it is still running.
    bool ends_within(std::chrono::milliseconds limit);
    // Collects output until the process, as the kernel shows it, sleeps in a
    // read of its standard input with nothing left to read there: it can go
    // no further until more is typed. False if it ends first or `limit`
    // passes. Only for a program the test started itself, not through a
    // launcher, whose own reads would be seen instead.
    bool waits_for_input(std::chrono::milliseconds limit);

    const std::string& output() const {
        return output_;
    }
    const std::string& errors() const {
        return errors_;
    }
    // The exit status, or -1 when a signal ended the process.
    int exit_status() const;
    int pid() const {
        return pid_;
    }

  private:
    void collect(std::chrono::milliseconds wait);
    bool reaped();

    int pid_ = -1;
    int input_fd_ = -1;
    int output_fd_ = -1;
    int errors_fd_ = -1;
    std::optional<int> wait_status_;
    std::string output_;
    std::string errors_;
};

struct run_result {
    std::string output;
    std::string errors;
    int exit_status;
};

// Runs `command` with `input` and its input then closed, to the end.
run_result run_with_input(const std::vector<std::string>& command, std::string_view input,
                          const child_process::setup& how = {});
