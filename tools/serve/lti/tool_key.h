#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

struct json_t;

// The tool's own key for LTI 1.3: an RSA key of 2048 bits that signs what
// the tool sends a platform, made on first need and kept in the batch
// folder, readable by its owner alone. Its private part is never printed or
// logged; its `kid` is its RFC 7638 thumbprint.
inline constexpr std::string_view tool_key_file = "lti_tool_key.jwk";

class tool_key {
  public:
    // The key of the batch in `dir`, made and kept the first time. Throws
    // refusal naming the file.
    static tool_key of(const std::filesystem::path& dir);

    const std::string& kid() const {
        return kid_;
    }
    // The public key set platforms fetch (JWKS): this key alone, without
    // its private part.
    std::string public_key_set() const;
    // `claims` (a JSON object's text) as a compact JWS, signed RS256 with
    // this key and naming it by its kid, its bytes signed as they are; empty
    // when José cannot sign.
    std::string signed_token(const std::string& claims) const;
    // A secret of the server's for `purpose` (an HMAC key), drawn from this
    // key's private part: kept as the key is, private as it is, and another
    // for each purpose.
    std::string secret_for(std::string_view purpose) const;

  private:
    explicit tool_key(std::shared_ptr<json_t> jwk);

    std::shared_ptr<json_t> jwk_;
    std::string kid_;
};

// The tool's key of a batch served alone or of a site's root, read (or
// made) when a thread first needs it, and what is drawn from it then: its
// public key set, and the secret that signs the states of logins. Drawn
// for the same purpose in both, that secret is still the key's own: a
// state signed at a batch served alone is not taken at a site, nor the
// reverse.
class tool_key_on_need {
  public:
    explicit tool_key_on_need(std::filesystem::path dir);

    // Throws refusal naming the file, and is tried again at the next need.
    const tool_key& key();
    const std::string& public_key_set();
    const std::string& state_secret();

  private:
    std::filesystem::path dir_;
    std::mutex mutex_;
    std::unique_ptr<tool_key> key_;
    // Set once, with the key, and never again.
    std::string public_key_set_;
    std::string state_secret_;
};
