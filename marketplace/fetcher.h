// What the catalogue reader asks of the network: one operation that answers a
// catalogue file's bytes or why it could not be had, and the failure kinds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace chordova::marketplace {

// Reaches the service only as the address's query: none, "?listen", "?add".
enum class FetchPurpose { Plain, Listen, Add };

enum class FetchKind { Unreachable, NotThere, TooLarge, Refused };

struct FetchFailure {
  FetchKind kind;
  std::string text;
  bool operator==(const FetchFailure&) const = default;
};

class CatalogueFetcher {
 public:
  virtual ~CatalogueFetcher() = default;
  // Blocks until the whole body is read; `limit` bytes pass, one more fails.
  virtual base::Expected<std::string, FetchFailure> fetch_catalogue_file(std::string_view path, std::uint64_t limit,
                                                                          FetchPurpose purpose) const = 0;
};

inline constexpr std::uint64_t kFileLimit = 104'857'600;  // 100 MiB
inline constexpr std::uint64_t kImageLimit = 5'242'880;   // 5 MiB

}  // namespace chordova::marketplace
