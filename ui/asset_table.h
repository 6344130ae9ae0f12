// The interface's files, embedded at build time: each stored as a plain Brotli
// stream under its absolute path, with the script hashes the security policy
// needs. The tables are generated from the interface's build output.
#pragma once

#include <span>
#include <string_view>

namespace chordova::ui {

struct AssetEntry {
  std::string_view key;                  // "/index.html", "/assets/index-….js"
  std::span<const unsigned char> stored;  // Brotli stream of the file
};

struct DocumentHashes {
  std::string_view document;                 // an HTML key
  std::span<const std::string_view> hashes;  // its inline scripts
};

// Sorted by key.
std::span<const AssetEntry> asset_entries();

// "'sha256-…'" of every script asset, the interface program first.
std::span<const std::string_view> script_hashes();

std::span<const DocumentHashes> inline_script_hashes();

// The entry stored under exactly `key`, or null.
const AssetEntry* find_stored_asset(std::string_view key);

}  // namespace chordova::ui
