// catalogue.json: the kinds the store offers, one card per pack and the start
// page's sections, read and checked so that a bad kind or pack is left out
// with a text saying why and the rest stays usable.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "marketplace/reading_rules.h"

namespace chordova::marketplace {

enum class KindStatus { Available, Progress };

struct Kind {
  KindId id = KindId::Exercises;
  std::string title;
  KindStatus status = KindStatus::Available;
  std::string blurb;
};

struct Rating {
  float stars = 0;
  std::uint32_t count = 0;
};

struct Summary {
  std::vector<std::string> exercises;
  std::string text;
};

struct Card {
  std::string id;
  std::uint32_t version = 0;
  KindId kind = KindId::Exercises;
  std::string title;
  std::string subtitle;
  std::string colour;
  std::optional<std::string> cover;
  std::vector<std::string> style;
  std::vector<std::string> technique;
  std::string level;
  std::string tuning = "Standard";
  bool free = false;
  std::optional<Rating> rating;
  std::string min_app;
  std::string added;
  Summary summary;
  bool needs_newer = false;
};

struct Section {
  enum class Type { Hero, Row, Kinds };
  Type type = Type::Kinds;
  std::string title;               // rows only
  std::vector<std::string> packs;  // heroes and rows
};

struct Catalogue {
  std::vector<Kind> kinds;  // in KindId order
  std::vector<Section> start;
  std::vector<Card> packs;
  std::vector<std::string> left_out;
};

inline constexpr std::string_view kCataloguePath = "catalogue.json";

// Checks a catalogue already parsed as JSON, against the running version.
Read<Catalogue> check_catalogue(const Json& root, std::string_view app_version);
// Fetches catalogue.json (purpose plain) and checks it.
Read<Catalogue> read_catalogue(const CatalogueFetcher& fetcher, std::string_view app_version);

// Record readers, shared with the pack files and tests.
base::Expected<Card, std::string> read_card(const Json& value);
base::Expected<Kind, std::string> read_kind(const Json& value);

const Card* find_card(const Catalogue& catalogue, std::string_view id);

}  // namespace chordova::marketplace
