// Signs an update package for browser tests with a key made for the call:
//
//     chordova_sign_package PACKAGE VERSION
//
// prints {"pubkey": ..., "signature": ...}: the build's key form and the
// feed's signature, whose trusted comment names the version.
#include <fstream>
#include <iostream>
#include <sstream>

#include "testing/signer/minisign_signer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: chordova_sign_package PACKAGE VERSION\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 1;
  }
  std::stringstream data;
  data << in.rdbuf();
  const auto key = chordova::testing::make_signing_key();
  const std::string comment = std::string("timestamp:1 file:package.tar.gz version:") + argv[2];
  // Both texts are base64: nothing in them needs escaping.
  std::cout << R"({"pubkey":")" << key.pubkey << R"(","signature":")"
            << chordova::testing::sign_minisign(key, data.str(), comment) << "\"}\n";
  return 0;
}
