/*
 * Keeps the tool's one RSA key and draws from it what the LTI room sends or signs with.
 * tool_key::of makes a key when the folder holds none, then reads the file and checks it, so a new
 * key and an old one come in by the same way. The object it returns gives the public key set,
 * signed tokens and a secret per purpose. tool_key_on_need puts a mutex before this and keeps the
 * key, its public set and the login states' secret, so that later calls read no file.
 */
#include "serve/lti/tool_key.h"

#include "base/refusal.h"
#include "files/read_file.h"
#include "files/sha256.h"
#include "files/whole_folder.h"

// José's headers declare C functions without saying so to C++.
extern "C" {
#include <jose/jose.h>
}

#include <iostream>
#include <utility>

namespace fs = std::filesystem;

namespace {

// Takes over the caller's reference, so give it new references, not one borrowed from
// json_object_get, which would then be dropped twice. A null gives an empty pointer; json_decref
// accepts null.
std::shared_ptr<json_t> owned(json_t* json) {
    return std::shared_ptr<json_t>(json, json_decref);
}

// Sorted keys give the same text for the same object; an object that cannot be dumped gives an
// empty text.
std::string text_of(const json_t* json) {
    char* dumped = json_dumps(json, JSON_COMPACT | JSON_SORT_KEYS);
    const std::string text = dumped != nullptr ? dumped : "";
    free(dumped); // NOLINT: jansson's own allocation
    return text;
}

// A new RSA key for RS256 signatures, with its thumbprint as its kid.
std::shared_ptr<json_t> new_key() {
    const std::shared_ptr<json_t> jwk = owned(json_pack("{s:s,s:i}", "kty", "RSA", "bits", 2048));
    if (!jwk || !jose_jwk_gen(nullptr, jwk.get())) {
        throw refusal("the tool's LTI key could not be made: the system's cryptography failed");
    }
    // The thumbprint covers e, kty and n alone, so adding alg, use and kid does not change it, and
    // the check in tool_key::of still holds.
    json_object_set_new(jwk.get(), "alg", json_string("RS256"));
    json_object_set_new(jwk.get(), "use", json_string("sig"));
    const std::shared_ptr<json_t> thumbprint = owned(jose_jwk_thp(nullptr, jwk.get(), "S256"));
    if (!thumbprint) {
        throw refusal("the tool's LTI key could not be made: its thumbprint failed");
    }
    // json_object_set takes a reference of its own; json_object_set_new would steal the one that
    // the shared pointer drops.
    json_object_set(jwk.get(), "kid", thumbprint.get());
    return jwk;
}

} // namespace

tool_key::tool_key(std::shared_ptr<json_t> jwk) : jwk_(std::move(jwk)) {
    const json_t* kid = json_object_get(jwk_.get(), "kid");
    kid_ = json_is_string(kid) ? json_string_value(kid) : "";
}

tool_key tool_key::of(const fs::path& dir) {
    const fs::path file = dir / tool_key_file;
    // The link itself is looked at: one whose target is missing counts as present, and no new key
    // is written.
    if (!fs::exists(fs::symlink_status(file))) {
        write_whole_file(file, text_of(new_key().get()) + "\n", std::cerr);
    }
    const std::string text = read_whole_file(file.string());
    const std::shared_ptr<json_t> jwk = owned(json_loads(text.c_str(), 0, nullptr));
    // Text that is not JSON leaves jwk and so thumbprint null, and the condition below stops there
    // before it uses jwk.
    const std::shared_ptr<json_t> thumbprint =
        jwk ? owned(jose_jwk_thp(nullptr, jwk.get(), "S256")) : nullptr;
    const json_t* kid = jwk ? json_object_get(jwk.get(), "kid") : nullptr;
    // The key must be a private RSA key, and its kid its own thumbprint.
    if (!thumbprint || !json_is_string(kid) || !json_equal(kid, thumbprint.get()) ||
        !jose_jwk_prm(nullptr, jwk.get(), false, "sign") ||
        json_object_get(jwk.get(), "d") == nullptr) {
        throw refusal(file.string() + ": is not the tool's LTI key (a private RSA key whose kid "
                                      "is its thumbprint); move it aside, and a new one is made, "
                                      "which each platform then fetches anew");
    }
    return tool_key(jwk);
}

std::string tool_key::public_key_set() const {
    // José strips the private members in place; without the copy, jwk_ itself could sign no more.
    const std::shared_ptr<json_t> copy = owned(json_deep_copy(jwk_.get()));
    if (!copy || !jose_jwk_pub(nullptr, copy.get())) {
        throw refusal("the tool's LTI key has no public part");
    }
    // "O" adds a reference, as the shared pointer keeps its own; "o" would steal it.
    const std::shared_ptr<json_t> set = owned(json_pack("{s:[O]}", "keys", copy.get()));
    return text_of(set.get());
}

std::string tool_key::signed_token(const std::string& claims) const {
    // The claims' own bytes are signed, as written: read again by Jansson, an
    // integer beyond 63 bits or a U+0000 would leave nothing to sign.
    const std::shared_ptr<json_t> token =
        owned(json_pack("{s:o}", "payload", jose_b64_enc(claims.data(), claims.size())));
    const std::shared_ptr<json_t> header = owned(json_pack(
        "{s:{s:s,s:s,s:s}}", "protected", "alg", "RS256", "typ", "JWT", "kid", kid_.c_str()));
    // José writes the encoded header and the signature into token, beside its payload.
    if (!token || !header || !jose_jws_sig(nullptr, token.get(), header.get(), jwk_.get())) {
        return "";
    }
    // The compact form: the three parts José made, in their order.
    const auto part = [&](const char* name) {
        const json_t* value = json_object_get(token.get(), name);
        return std::string(json_is_string(value) ? json_string_value(value) : "");
    };
    return part("protected") + "." + part("payload") + "." + part("signature");
}

std::string tool_key::secret_for(std::string_view purpose) const {
    const json_t* d = json_object_get(jwk_.get(), "d");
    if (!json_is_string(d)) {
        throw refusal("the tool's LTI key has no private part");
    }
    return hmac_sha256_of_text(json_string_value(d), purpose);
}

tool_key_on_need::tool_key_on_need(fs::path dir) : dir_(std::move(dir)) {}

const tool_key& tool_key_on_need::key() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!key_) {
        key_ = std::make_unique<tool_key>(tool_key::of(dir_));
        public_key_set_ = key_->public_key_set();
        state_secret_ = key_->secret_for("login_gate LTI login states");
    }
    return *key_;
}

const std::string& tool_key_on_need::public_key_set() {
    // Called for what it fills in. It takes the mutex itself, which is not recursive, so this
    // method must not hold it.
    key();
    return public_key_set_;
}

const std::string& tool_key_on_need::state_secret() {
    key();
    return state_secret_;
}
