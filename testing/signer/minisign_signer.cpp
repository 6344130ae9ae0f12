/*
 * Makes Ed25519 keys with libsodium and lays out public-key and signature files as minisign does,
 * each file then encoded whole in a second base64. make_signing_key comes first: it starts
 * libsodium and fills the id and secret that sign_minisign needs.
 */
#include "testing/signer/minisign_signer.h"

#include <sodium.h>

#include <stdexcept>

namespace chordova::testing {
namespace {

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::string sign(const SigningKey& key, std::string_view message) {
  std::string out(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(out.data()), nullptr, bytes(message), message.size(),
                       bytes(key.secret));
  return out;
}

}  // namespace

std::string to_base64(std::string_view data) {
  // The length macro counts the terminating zero too: 3 bytes ask for 5 characters, of which 4 are
  // kept.
  std::string out(sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes(data), data.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

SigningKey make_signing_key() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
  SigningKey key;
  std::string pk(crypto_sign_PUBLICKEYBYTES, '\0');
  key.secret.assign(crypto_sign_SECRETKEYBYTES, '\0');
  crypto_sign_keypair(reinterpret_cast<unsigned char*>(pk.data()), reinterpret_cast<unsigned char*>(key.secret.data()));
  key.id.assign(8, '\0');
  randombytes_buf(key.id.data(), key.id.size());
  // 2 + 8 + 32 = 42 bytes, which encode to 56 characters without padding.
  const std::string line = to_base64("Ed" + key.id + pk);
  // Two digits for each of the 8 id bytes, and the terminating zero.
  char hex[17];
  sodium_bin2hex(hex, sizeof hex, bytes(key.id), key.id.size());
  key.pubkey = to_base64("untrusted comment: minisign public key " + std::string(hex) + "\n" + line + "\n");
  return key;
}

std::string sign_minisign(const SigningKey& key, std::string_view data, std::string_view trusted_comment) {
  std::string hash(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(hash.data()), hash.size(), bytes(data), data.size(), nullptr, 0);
  const std::string signature = sign(key, hash);
  // Covers the first signature together with the trusted comment, so a changed comment, or one
  // moved to another signature, no longer verifies.
  const std::string global = sign(key, signature + std::string(trusted_comment));
  std::string file = "untrusted comment: signature from a test key\n";
  file += to_base64("ED" + key.id + signature) + "\n";
  file += "trusted comment: " + std::string(trusted_comment) + "\n";
  file += to_base64(global) + "\n";
  return to_base64(file);
}

}  // namespace chordova::testing
