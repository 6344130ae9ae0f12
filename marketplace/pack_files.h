// A pack's files beside the catalogue: its content file pack.json with the
// exercises, its store page, a kind's page blocks and one exercise file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "marketplace/catalogue.h"

namespace chordova::marketplace {

struct Bars {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  bool operator==(const Bars&) const = default;
};

struct PackExercise {
  std::string name;
  std::string instructions;
  std::uint32_t target = 0;
  std::uint32_t track = 0;
  std::optional<Bars> bars;
  std::vector<std::uint32_t> along;
  std::string file;
};

struct PackContent {
  std::string id;
  std::uint32_t version = 0;
  std::vector<PackExercise> exercises;
};

// An exercise as the store lists it: without its instructions.
struct PackLine {
  std::string name;
  std::string file;
  std::vector<std::uint32_t> along;
  std::optional<Bars> bars;
  std::uint32_t target = 0;
  std::uint32_t track = 0;
};

struct PageBlock {
  enum class Type { Hero, Text, Inside, Facts, More };
  Type type = Type::Hero;
  std::string markdown;  // text blocks only
};

struct KindBlock {
  enum class Type { Hero, Note };
  Type type = Type::Hero;
  std::string label;  // heroes only
  std::string title;
  std::string text;
};

struct PackPage {
  std::vector<PageBlock> blocks;
  std::vector<PackLine> lines;
};

// "packs/{id}/{version}".
std::string pack_folder(const Card& card);

base::Expected<PackContent, std::string> read_pack_content_record(const Json& value);
Read<PackContent> parse_pack_content(const CatalogueFetcher& fetcher, const Card& card, FetchPurpose purpose);
Read<std::vector<PackLine>> read_pack_content(const CatalogueFetcher& fetcher, const Card& card);
Read<PackPage> read_pack_page(const CatalogueFetcher& fetcher, const Card& card);
// Keeps the blocks that read; never fails.
std::vector<KindBlock> read_page_blocks(const Json& blocks);
Read<std::string> pack_file_path(const CatalogueFetcher& fetcher, const Card& card, std::string_view item,
                                 FetchPurpose purpose);

}  // namespace chordova::marketplace
