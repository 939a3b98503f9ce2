#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/file.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

#include <algorithm>
#include <cstdint>
#include <vector>

// A body read from a file as it is sent, in pieces of 64 KiB: Beast's own
// file body reads 4 KiB at a time, and a bundle then went out at 0.27 of
// the rate of a server that hands the file to the kernel (measured). One
// piece is all a download holds in memory.
struct file_body {
    static constexpr std::size_t piece = 64 * 1024;

    struct value_type {
        boost::beast::file file;
        std::uint64_t size = 0;
    };

    static std::uint64_t size(const value_type& body) {
        return body.size;
    }

    class writer {
      public:
        using const_buffers_type = boost::asio::const_buffer;

        template <bool is_request, class Fields>
        writer(boost::beast::http::header<is_request, Fields>&, value_type& body)
            : body_(body), left_(body.size) {}

        void init(boost::beast::error_code& failure) {
            failure = {};
            buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(left_, piece)));
        }

        boost::optional<std::pair<const_buffers_type, bool>>
        get(boost::beast::error_code& failure) {
            const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left_, piece));
            if (wanted == 0) {
                failure = {};
                return boost::none;
            }
            const std::size_t got = body_.file.read(buffer_.data(), wanted, failure);
            if (failure) {
                return boost::none;
            }
            if (got == 0) { // the file grew shorter than its size when opened
                failure = boost::beast::http::error::short_read;
                return boost::none;
            }
            left_ -= got;
            return {{const_buffers_type(buffer_.data(), got), left_ > 0}};
        }

      private:
        value_type& body_;
        std::uint64_t left_;
        std::vector<char> buffer_;
    };
};
