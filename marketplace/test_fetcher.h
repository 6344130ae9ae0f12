// An in-memory catalogue for the reader's tests: files by path, failures on
// demand, and the list of requests made.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "marketplace/fetcher.h"
#include "marketplace/reading_rules.h"

namespace chordova::marketplace::testing {

// Answers each fetch from the two maps, with `failures` looked up before `files`, so a path held
// in both fails. The transparent `std::less<>` lets a `string_view` be looked up without building
// a string.
class MemoryFetcher : public CatalogueFetcher {
 public:
  std::map<std::string, std::string, std::less<>> files;
  std::map<std::string, FetchFailure, std::less<>> failures;
  // Mutable because the fetch is const, yet must record itself.
  mutable std::vector<std::string> requests;

  base::Expected<std::string, FetchFailure> fetch_catalogue_file(std::string_view path, std::uint64_t limit,
                                                                  FetchPurpose purpose) const override {
    const char* query = purpose == FetchPurpose::Listen ? "?listen" : purpose == FetchPurpose::Add ? "?add" : "";
    // Recorded before any outcome is chosen, so failed requests are listed too: "a.json" fetched
    // for Listen becomes "a.json?listen".
    requests.push_back(std::string(path) + query);
    if (auto f = failures.find(path); f != failures.end()) return base::unexpected(f->second);
    auto it = files.find(path);
    if (it == files.end()) return base::unexpected(FetchFailure{FetchKind::NotThere, std::string(path) + ": not there"});
    // A file of exactly `limit` bytes still passes.
    if (it->second.size() > limit) return base::unexpected(too_large_error(path, limit));
    return it->second;
  }
};

}  // namespace chordova::marketplace::testing
