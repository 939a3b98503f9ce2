#pragma once

#include "child_process.h"
#include "serve/site/site.h"

#include <httplib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

// `login_gate_batch serve` as a real process on 127.0.0.1, on a free port;
// its standard error goes to a file, so that its log never fills a pipe.
class course_server {
  public:
    // `wrapper` runs the tool: strace and its options, say.
    course_server(const std::filesystem::path& batch, const std::filesystem::path& log,
                  const std::vector<std::string>& options = {},
                  const std::vector<std::string>& wrapper = {});
    ~course_server();

    // "http://127.0.0.1:PORT", as its first line says; empty if it did not start.
    const std::string& address() const {
        return address_;
    }
    int port() const;
    // A client of the server, with time-outs long enough for a loaded machine.
    std::unique_ptr<httplib::Client> client() const;
    // The same, connecting from `address` (127.0.0.2 and up: another host,
    // as far as the server can tell; the whole of 127/8 is this machine).
    std::unique_ptr<httplib::Client> client_from(const std::string& address) const;

    // To the server itself, not to what wraps it.
    void send_signal(int signal);
    bool ends_within(std::chrono::milliseconds limit) {
        return process_.ends_within(limit);
    }
    int exit_status() const {
        return process_.exit_status();
    }
    // Whether its log comes to hold `text`, within ends_promptly.
    bool logs(const std::string& text) const;
    // The most memory the server has held so far (its peak resident set), in KiB.
    long peak_memory_kib() const;
    // Starts the peak over from the memory the server holds now (Linux).
    void forget_peak_memory() const;

  private:
    std::filesystem::path log_;
    child_process process_;
    std::string address_;
    int wrapped_pid_ = -1; // the server's, when a wrapper started it
};

// A client of the server at `address` ("http://HOST:PORT"), with time-outs
// long enough for a loaded machine, connecting from `from` unless empty.
std::unique_ptr<httplib::Client> client_at(const std::string& address,
                                           const std::string& from = "");

// Binds `socket`, an IPv4 one not yet connected, to `address` (any port):
// what it connects to sees it come from there.
void bind_to(int socket, const std::string& address);

// Connects `socket`, an IPv4 one, from `from` to the server at
// 127.0.0.1:`port`; whether it connected.
bool connect_from(int socket, const std::string& from, int port);

// A student of a batch made for the server to serve.
struct student_of_batch {
    std::string id;
    std::string code;
    std::string bundle; // its file name
    std::string password;
};

// The class list most tests serve: tests/params/small_roster.csv.
std::filesystem::path small_class_list();

// Makes the batch `batch` from the class list `roster` with the tool, writes
// its students.csv into bundles/ as bundling does, and beside it a stand-in
// bundle of each student's own bytes; its students, in set order. Fails the
// test when the tool fails. `id_column`: the roster's, if not student_id.
std::vector<student_of_batch> make_served_batch(const std::filesystem::path& batch,
                                                const std::filesystem::path& roster,
                                                const std::string& id_column = "");

// The rows of the batch's bundles/students.csv, without its header.
std::vector<std::vector<std::string>> students_listed(const std::filesystem::path& batch);

// A browser signed in, as far as this server is concerned: its cookie.
struct signed_in {
    std::string cookie; // "login_gate_session=..."
    std::string form_token;
};

// Signs in with `student_id` and `code`; the session, or an empty cookie.
signed_in sign_in(httplib::Client& client, const std::string& student_id, const std::string& code);

// Hands in `answer` as the student signed in; the response's status: 303
// when it was taken (sent back to the student's page), 401 when the session
// has ended, -303 for a 303 to anywhere else, -1 for no response.
int hand_in(httplib::Client& client, const signed_in& student, const std::string& answer);

// Writes a self-signed certificate for 127.0.0.1 and its RSA key of `bits`,
// for a server that speaks TLS; fails the test when openssl fails.
bool make_certificate(const std::filesystem::path& certificate, const std::filesystem::path& key,
                      int bits = 2048);

// The first value of the header `name` of an answer of the course in
// process, or empty.
std::string header_of(const http_response& response, const std::string& name);

// The Set-Cookie header of a response, or empty.
std::string set_cookie_of(const httplib::Result& result);
