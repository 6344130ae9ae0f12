// Makes update-signing keys and minisign-format signatures at test time.
#pragma once

#include <string>
#include <string_view>

namespace chordova::testing {

struct SigningKey {
  std::string id;      // 8 bytes
  std::string secret;  // libsodium's 64-byte secret key
  std::string pubkey;  // base64 of the two-line public-key file, as builds carry it
};

SigningKey make_signing_key();

std::string to_base64(std::string_view bytes);

// The signature file of the data ("ED": Ed25519 over its BLAKE2b-512), with the
// trusted comment given, as base64 (the feed's "signature").
std::string sign_minisign(const SigningKey& key, std::string_view data, std::string_view trusted_comment);

}  // namespace chordova::testing
