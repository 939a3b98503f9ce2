#include "serve/lti/login_state.h"

#include "files/kernel_random.h"
#include "files/sha256.h"
#include "serve/web/responses.h"

#include <charconv>
#include <string_view>

namespace {

// The parts of a state, in hexadecimal or decimal digits alone, joined by
// '_', which no part holds and a cookie may: the platform, the nonce, the
// expiry and the signature of the three.
constexpr char separator = '_';
constexpr std::size_t nonce_bytes = 16;

std::string signed_part(const login_state& login) {
    return login.platform + separator + login.nonce + separator + std::to_string(login.expires);
}

} // namespace

std::string platform_tag(const std::string& issuer, const std::string& client_id) {
    return sha256_of_text(issuer + '\n' + client_id).substr(0, 16);
}

std::string signed_state(const std::string& secret, login_state& login) {
    login.nonce = kernel_random_hex(nonce_bytes);
    const std::string part = signed_part(login);
    return part + separator + hmac_sha256_of_text(secret, part);
}

std::optional<login_state> read_state(const std::string& secret, const std::string& state,
                                      unix_seconds now) {
    const std::size_t last = state.rfind(separator);
    if (last == std::string::npos) {
        return std::nullopt;
    }
    const std::string part = state.substr(0, last);
    if (!same_secret(state.substr(last + 1), hmac_sha256_of_text(secret, part))) {
        return std::nullopt;
    }
    // Signed here, so made by signed_part: three parts.
    const std::size_t first = part.find(separator);
    const std::size_t second = part.find(separator, first + 1);
    login_state login;
    login.platform = part.substr(0, first);
    login.nonce = part.substr(first + 1, second - first - 1);
    const std::string_view expires = std::string_view(part).substr(second + 1);
    const auto read =
        std::from_chars(expires.data(), expires.data() + expires.size(), login.expires);
    if (read.ec != std::errc() || login.expires < now) {
        return std::nullopt;
    }
    return login;
}
