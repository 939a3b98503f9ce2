#pragma once

#include "child_process.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// login_gate_batch, as this build made it, followed by `arguments`.
std::vector<std::string> tool_command(const std::vector<std::string>& arguments);
run_result run_tool(const std::vector<std::string>& arguments,
                    const child_process::setup& how = {});

// strace, following every thread and child, with `options`: the command to
// put before the one it traces. A sanitized tool's LeakSanitizer cannot work
// under a tracer: it is off.
std::vector<std::string> traced_by_strace(const std::vector<std::string>& options);

std::string read_file(const std::filesystem::path& file);

// What a folder holds: each entry's name, permissions and bytes.
std::map<std::string, std::string> folder_snapshot(const std::filesystem::path& dir);

// A set file as the tool writes it.
struct set_file {
    std::string student_id;
    std::string key_table;
    std::size_t key_offset;
    std::size_t password_length;

    std::string password() const {
        return key_table.substr(key_offset, password_length);
    }
};
set_file read_set(const std::filesystem::path& file);

// A fresh folder of the test's own, removed afterwards.
class tool_workspace : public testing::Test {
  protected:
    tool_workspace();
    ~tool_workspace() override;

    std::filesystem::path path(const std::string& name) const {
        return dir_ / name;
    }
    // Writes `text` into the file `name` of the folder, and returns its path.
    std::filesystem::path write(const std::string& name, const std::string& text) const;

  private:
    std::filesystem::path dir_;
};
