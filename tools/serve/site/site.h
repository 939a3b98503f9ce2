#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A whole request as the footing hands it to the course, bounded in size
// before it gets here, and the answer the course gives back. Neither knows
// a socket.
struct http_request {
    std::string method;
    std::string path;                                         // percent-decoded, without the query
    std::string query;                                        // after the ?, as sent
    std::vector<std::pair<std::string, std::string>> headers; // names in lower case
    std::string body;
    // The client, as the footing counts it (see client_address.h): the
    // limits' key for an address.
    std::string client;

    // A GET, or a HEAD, which is answered as a GET without its body.
    bool reads() const {
        return method == "GET" || method == "HEAD";
    }
    // The first value of the header `name` (any case), or empty.
    std::string header(std::string_view name) const;
    // The first value of the field `name` of the form in the body, or empty.
    std::string form(std::string_view name) const;
    // The first value of the field `name` of the query, or empty.
    std::string query_field(std::string_view name) const;
};

struct http_response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // When set, the body is this file's bytes, read as they are sent.
    std::optional<std::filesystem::path> file;
    // When set, the body is made while it is sent, however long it grows,
    // on a thread that may wait: `made_while_sent` gives it piece by piece to
    // `put`, which waits while what is not yet sent fills its bound, and
    // returns false once the client has gone (`made_while_sent` then stops).
    // One that throws leaves the body cut short, never ended as if whole.
    using piece_taker = std::function<bool(std::string_view piece)>;
    std::function<void(const piece_taker& put)> made_while_sent;

    http_response& with(std::string name, std::string value) {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
};

// What the site makes of a request's head, asked once, before its body is
// read, and carried by the footing to the end of the request: nothing is
// looked up twice.
struct resolved_request {
    // Set: the answer, refused at a look at its headers before it costs a
    // turn of the threads that answer or its body is read (a browser sends
    // one cookie of each name, each of its own shape).
    std::optional<http_response> refused;
    // The group whose turns it waits among (see the footing's turns.h): a
    // site of several batches names the batch it is for, so that a flood at
    // one batch costs another's students no more than their share.
    std::string turn_group;
    // The most bytes its body may hold; the footing holds every body to at
    // most the footing's largest bound besides.
    std::size_t body_limit = 0;
    // Whether answering it may wait (a hand-in waits for the disk): it is
    // then answered on a thread of a pool, the others on the thread that
    // serves the connections, which saves two hand-overs.
    bool may_wait = false;
    // Its answer, given the whole request: the head resolved, with its body.
    std::function<http_response(const http_request&)> answer;
};

// A site as the footing serves it: the course and the LTI room, wired, or
// a site of batches, or a test's. The footing asks it of each request once,
// at its head (`resolve`), and keeps what it says to the request's end.
struct site {
    // What the site makes of a request's head: `head` is the request but its
    // body (empty).
    std::function<resolved_request(const http_request& head)> resolve;
    // The answer to a request the footing refuses by its own bounds (400,
    // 413 or 431), or one whose answer failed (500).
    std::function<http_response(int status)> refuse;
    // Called once the server listens, with its address ("http://HOST:PORT").
    std::function<void(const std::string&)> listening;
};

// A request the course sends out, to an LMS, and its answer. `failure`
// says why there is none (the platform unreachable, its certificate not
// trusted, no answer in time), and is empty when `status` holds one.
struct outbound_request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // When set, the exchange is given up, with a failure, as soon as this
    // turns true: the server stops, and waits for no LMS.
    const std::atomic<bool>* abandoned = nullptr;
};
struct outbound_answer {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers; // names in lower case
    std::string body;
    std::string failure;
    std::string reason; // the status line's words, as the server sent them

    // The first value of the header `name` (any case), or empty.
    std::string header(std::string_view name) const;
};
