// login_gate_batch: the instructor's tool for batches of login programs.
#include "base/refusal.h"
#include "commands/command_table.h"
#include "private_process.h"

#include <csignal>
#include <filesystem>
#include <iostream>
#include <new>
#include <string_view>

namespace {

constexpr const char* tool = "login_gate_batch";

void print_overview(std::ostream& out) {
    out << "usage: " << tool << " COMMAND [ARGUMENTS]\n\ncommands:\n";
    for (const command* each : commands) {
        // Pads names to a ten-character column. The subtraction is unsigned, so a name longer than
        // ten would wrap to a huge count.
        out << "  " << each->name << std::string(10 - std::string_view(each->name).size(), ' ')
            << each->summary << '\n';
    }
    out << "\n"
        << tool << " COMMAND --help shows the help of one command; " << tool
        << " --version, the version.\n";
}

// Stops at --, after which arguments are operands, so a file named --help can still be passed.
bool asks_for_help(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        if (argument == "--") {
            return false;
        }
        if (argument == "-h" || argument == "--help") {
            return true;
        }
    }
    return false;
}

int run(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        std::cerr << tool << ": no command given\n";
        print_overview(std::cerr);
        return 2;
    }
    if (arguments.front() == "-h" || arguments.front() == "--help") {
        print_overview(std::cout);
        return 0;
    }
    if (arguments.front() == "--version") {
        std::cout << tool << ' ' << LOGIN_GATE_VERSION << '\n';
        return 0;
    }
    for (const command* each : commands) {
        if (arguments.front() != each->name) {
            continue;
        }
        const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
        if (asks_for_help(rest)) {
            std::cout << each->usage;
            return 0;
        }
        try {
            return each->run(rest, std::cout);
        } catch (const usage_error& error) {
            // One line, and where the whole help is: a long help after it
            // would push the line itself out of sight.
            std::cerr << tool << ' ' << each->name << ": " << error.what() << "\nTry '" << tool
                      << ' ' << each->name << " --help'\n";
            return 2;
        }
    }
    std::cerr << tool << ": no command is named " << arguments.front() << '\n';
    print_overview(std::cerr);
    return 2;
}

} // namespace

// Every failure ends in one line on standard error: nothing aborts, so no
// key table is left in a core file, and none is ever in a message.
int main(int argc, char** argv) {
    // Comes before anything else, so that no file is created and no key table read under the
    // caller's umask and core limit.
    keep_process_private();
#ifdef SIGXFSZ
    // A write past the file-size limit then fails with EFBIG, and what was
    // half written is removed, instead of the process dying mid-write.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    // The handlers go from specific to general: refusal and interrupted derive from runtime_error,
    // so the std::exception handler would take them if it came first.
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const refusal& error) {
        std::cerr << tool << ": " << error.what() << '\n';
    } catch (const std::filesystem::filesystem_error& error) {
        std::cerr << tool << ": " << (error.path1().empty() ? error.what() : error.path1().string())
                  << ": " << error.code().message() << '\n';
    } catch (const interrupted& error) {
        std::cerr << tool << ": " << error.what() << "; nothing was made\n";
        // 130 is the shell convention for a process ended by SIGINT, 128 plus 2; the other
        // handlers fall through to 1.
        return 130;
    } catch (const std::bad_alloc&) {
        std::cerr << tool << ": out of memory; nothing was written\n";
    } catch (const std::exception& error) {
        std::cerr << tool << ": " << error.what() << '\n';
    } catch (...) {
        std::cerr << tool << ": stopped by an unknown failure; nothing was written\n";
    }
    return 1;
}
