/*
 * Starts a program with fork and exec on pipes, devices or a pseudo-terminal, and follows it until
 * it ends. The parent keeps just its own ends of the streams, as descriptors that become -1 once
 * closed. The waiting methods loop over two steps: one polls and drains output and errors, so that
 * the child does not stall on a full pipe, and the other asks, without blocking, whether the child
 * has ended. The exit status is known only after that second step has seen the end.
 */
#include "child_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Reads errno, so it must be called straight after the call that failed.
[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

struct pipe_ends {
    int read = -1;
    int write = -1;
};

pipe_ends make_pipe() {
    int fds[2];
    // Close-on-exec keeps these descriptors out of the new program; the copies dup2 makes lack the
    // flag. A child that kept a write end of its own input would never meet end of input.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        fail("pipe");
    }
    return {fds[0], fds[1]};
}

void close_fd(int& fd) {
    // The reset to -1 makes a second close harmless and tells the collecting loops that the stream
    // is finished.
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// The end of a stream the child gets, or -1 for none; `ours` is what the test keeps.
int child_end(child_process::stream kind, bool for_input, int& ours) {
    using stream = child_process::stream;
    switch (kind) {
    case stream::closed:
        return -1;
    case stream::null_device:
        return ::open("/dev/null", O_RDWR | O_CLOEXEC);
    case stream::full_device:
        return ::open("/dev/full", O_RDWR | O_CLOEXEC);
    case stream::terminal:
        return -1; // set up for both streams at once, by open_terminal
    case stream::pipe:
    case stream::pipe_without_reader: {
        pipe_ends ends = make_pipe();
        ours = for_input ? ends.write : ends.read;
        // As output, the child's writes then raise SIGPIPE or fail with EPIPE; as input, the child
        // meets end of input at once.
        if (kind == stream::pipe_without_reader) {
            close_fd(ours);
        }
        return for_input ? ends.read : ends.write;
    }
    }
    return -1;
}

// A new pseudo-terminal: returns the end the child gets; `typing` and
// `screen` are the test's ends, the same terminal twice.
int open_terminal(int& typing, int& screen) {
    // O_NOCTTY keeps the terminal from becoming the test's own controlling terminal.
    typing = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (typing < 0 || ::grantpt(typing) != 0 || ::unlockpt(typing) != 0) {
        fail("pseudo-terminal");
    }
    // A duplicate, so that each member descriptor can be closed by itself; the terminal's test
    // side stays open until both are.
    screen = ::fcntl(typing, F_DUPFD_CLOEXEC, 0);
    const int child = ::open(::ptsname(typing), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (screen < 0 || child < 0) {
        fail("pseudo-terminal");
    }
    return child;
}

// In the forked child: only calls that are safe between fork and exec.
[[noreturn]] void exec_child(char* const argv[], int in, int out, int err,
                             const child_process::setup& how) {
    // Taking a controlling terminal requires a session leader that has none yet, so setsid comes
    // first.
    if (how.input == child_process::stream::terminal) {
        ::setsid();
        ::ioctl(in, TIOCSCTTY, 0);
    }
    const int wanted[] = {in, out, err};
    for (int target = 0; target < 3; ++target) {
        if (wanted[target] < 0) {
            ::close(target);
        } else if (::dup2(wanted[target], target) < 0) {
            ::_exit(126);
        }
    }
    // The test ignores SIGPIPE; a program must start as it would for a student.
    ::signal(SIGPIPE, SIG_DFL);
    // Resource limits, ignored signals and the umask survive exec. Set here, after the fork, they
    // bind the program and leave the test process alone.
    if (how.address_space_limit) {
        const rlimit limit{*how.address_space_limit, *how.address_space_limit};
        ::setrlimit(RLIMIT_AS, &limit);
    }
    if (how.file_size_limit) {
        const rlimit limit{*how.file_size_limit, *how.file_size_limit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_IGN);
    }
    if (how.umask) {
        ::umask(static_cast<mode_t>(*how.umask));
    }
    ::execv(argv[0], argv);
    ::_exit(127);
}

} // namespace

child_process::child_process(const std::vector<std::string>& command, const setup& how) {
    // Process-wide: writing to a child that has gone then fails with EPIPE instead of killing the
    // test.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<char*> argv;
    for (const std::string& word : command) {
        // The pointers borrow from `command`. The array is built before the fork because
        // allocating memory is not safe between fork and exec.
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    const bool on_terminal = how.input == stream::terminal;
    // True when exactly one of the two streams is a terminal.
    if (on_terminal != (how.output == stream::terminal)) {
        throw std::invalid_argument("a terminal is for standard input and output together");
    }
    const int in =
        on_terminal ? open_terminal(input_fd_, output_fd_) : child_end(how.input, true, input_fd_);
    const int out = on_terminal ? in : child_end(how.output, false, output_fd_);
    pipe_ends err = make_pipe();
    errors_fd_ = err.read;

    pid_ = ::fork();
    if (pid_ < 0) {
        fail("fork");
    }
    // exec_child never returns, so everything below runs in the parent alone.
    if (pid_ == 0) {
        exec_child(argv.data(), in, out, err.write, how);
    }
    // On a terminal `in` and `out` are one descriptor, closed once. If the parent kept the write
    // ends, reading would never reach end of file and ends_within would not finish.
    for (int fd : {in, on_terminal ? -1 : out, err.write}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    for (int fd : {output_fd_, errors_fd_}) {
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
        }
    }
}

child_process::~child_process() {
    close_input();
    // Once the child is reaped its pid may be reused, so no signal is sent then. Otherwise the
    // blocking waitpid after the kill leaves no zombie.
    if (!reaped()) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    close_fd(output_fd_);
    close_fd(errors_fd_);
}

void child_process::write(std::string_view bytes) {
    while (!bytes.empty()) {
        // May write only part of the bytes, so the loop goes on with the rest. A pipe's descriptor
        // is still blocking: a long input waits here for the child to read.
        const ssize_t written = ::write(input_fd_, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && errno == EAGAIN) {
            // On a terminal the screen's end, which never blocks, is this end too.
            pollfd writable{input_fd_, POLLOUT, 0};
            ::poll(&writable, 1, -1);
            continue;
        }
        if (written <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void child_process::close_input() {
    close_fd(input_fd_);
}

void child_process::send_signal(int signal) {
    if (!reaped()) {
        ::kill(pid_, signal);
    }
}

void child_process::collect(std::chrono::milliseconds wait) {
    std::vector<pollfd> watched;
    for (int fd : {output_fd_, errors_fd_}) {
        if (fd >= 0) {
            watched.push_back({fd, POLLIN, 0});
        }
    }
    // With both streams finished there is nothing to poll; sleeping keeps the callers' loops from
    // spinning.
    if (watched.empty()) {
        ::usleep(static_cast<useconds_t>(wait.count()) * 1000);
        return;
    }
    // A time-out or an interrupted poll just returns, as the callers check their own deadlines and
    // call again.
    if (::poll(watched.data(), watched.size(), static_cast<int>(wait.count())) <= 0) {
        return;
    }
    for (const pollfd& entry : watched) {
        if (entry.revents == 0) {
            continue;
        }
        // A reference to the member, so that close_fd below marks the stream itself as finished.
        int& fd = entry.fd == output_fd_ ? output_fd_ : errors_fd_;
        std::string& sink = entry.fd == output_fd_ ? output_ : errors_;
        char chunk[65536];
        // One read per stream and call; anything beyond 65536 bytes waits for the next poll. A
        // hang-up without data also gets here, and the read then reports the end.
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got > 0) {
            sink.append(chunk, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EAGAIN) {
            close_fd(fd);
        }
    }
}

bool child_process::reaped() {
    if (!wait_status_) {
        int status = 0;
        // Returns 0 while the child runs. A child can be waited for only once, so the status is
        // stored and later calls answer from it.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            wait_status_ = status;
        }
    }
    return wait_status_.has_value();
}

bool child_process::wait_for_output(std::string_view text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Searches everything collected since the start, before looking at the deadline: text that
    // came earlier succeeds at once, even with a limit of zero.
    while (output_.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline || output_fd_ < 0) {
            return false;
        }
        collect(std::chrono::milliseconds(10));
    }
    return true;
}

// `limit` bounds the wait for the process, not the draining after it, which goes on until both
// streams report their end.
bool child_process::ends_within(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!reaped()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        collect(std::chrono::milliseconds(10));
    }
    // The process has ended: what is left in the pipes is all there is.
    while (output_fd_ >= 0 || errors_fd_ >= 0) {
        collect(std::chrono::milliseconds(100));
    }
    return true;
}

namespace {

// A file that cannot be opened gives an empty string, which both readers below take as "not
// waiting".
std::string proc_file(int pid, const char* name) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/" + name);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The state letter of /proc/PID/stat, after the command name in parentheses
// (which may itself hold any byte); 0 when the process is gone.
char state_of(int pid) {
    const std::string stat = proc_file(pid, "stat");
    // The last parenthesis ends the name: in "42 (a) b) S 1" it is at index 8, so the state is at
    // index 10, S.
    const std::size_t name_end = stat.rfind(')');
    return name_end == std::string::npos || name_end + 2 >= stat.size() ? 0 : stat[name_end + 2];
}

// Whether /proc/PID/syscall shows the process blocked in read(0, ...): the
// call's number, then its arguments in hexadecimal, the file descriptor first.
bool blocked_reading_standard_input(int pid) {
    std::istringstream call(proc_file(pid, "syscall"));
    long number = -1;
    std::string descriptor;
    // A process that is not blocked shows a word instead of a number, so the extraction fails and
    // the answer is false.
    return call >> number >> descriptor && number == SYS_read && descriptor == "0x0";
}

} // namespace

bool child_process::waits_for_input(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!reaped()) {
        int unread = 0;
        // Bytes still in the pipe mean the child has more to read, even if it sleeps at this
        // moment. A closed input counts as taken.
        const bool all_taken =
            input_fd_ < 0 || (::ioctl(input_fd_, FIONREAD, &unread) == 0 && unread == 0);
        // Asleep before and after the call is read: the call is the one it sleeps in.
        if (all_taken && state_of(pid_) == 'S' && blocked_reading_standard_input(pid_) &&
            state_of(pid_) == 'S') {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        collect(std::chrono::milliseconds(10));
    }
    return false;
}

// Also -1 while the child has not been reaped. 126 and 127 can come from exec_child, when dup2 or
// execv failed.
int child_process::exit_status() const {
    if (!wait_status_ || !WIFEXITED(*wait_status_)) {
        return -1;
    }
    return WEXITSTATUS(*wait_status_);
}

run_result run_with_input(const std::vector<std::string>& command, std::string_view input,
                          const child_process::setup& how) {
    child_process child(command, how);
    child.write(input);
    // Must precede the wait: a program that reads to the end of its input would otherwise never
    // finish.
    child.close_input();
    EXPECT_TRUE(child.ends_within(ends_promptly)) << command.front() << " did not end";
    // After a time-out this returns what was collected, with status -1, and the destructor kills
    // the child.
    return {child.output(), child.errors(), child.exit_status()};
}
