/*
 * Turns a pack's JSON into typed records and fetches the bytes of single exercise files. The
 * strict path is parse_pack_content: it fetches pack.json from the card's versioned folder, reads
 * it whole or refuses it, and holds its id and version against the card. The store listing, the
 * page and the single-file fetch all build on it. Page and kind blocks take a lenient path
 * instead, where a block that does not read is dropped and the others stay. No parsed content is
 * kept between calls.
 */
#include "marketplace/pack_files.h"

#include <fmt/format.h>

#include "library/pack_exercises.h"

namespace chordova::marketplace {
namespace {

using base::FieldReads;
using base::read_into;
using base::read_into_optional;
using base::read_list;
using base::read_record;

base::Expected<Bars, std::string> read_bars(const Json& value) {
  return read_record<Bars>(value, "struct Bars", {{"first"}, {"last"}}, {}, [](Bars& b) {
    return FieldReads{{"first", read_into(read_u32, b.first)}, {"last", read_into(read_u32, b.last)}};
  });
}

// A record may be an object or an array of values in the order of this field list, so that order
// is part of the format. ["Two","",100,1,{"first":2,"last":4},[0,2],"b.gp5"] puts 100 in target
// and "b.gp5" in file. Fields marked false may be missing and then keep the struct's default, such
// as track 0.
base::Expected<PackExercise, std::string> read_pack_exercise(const Json& value) {
  auto u32_list = [](const Json& v) { return read_list(v, read_u32); };
  return read_record<PackExercise>(
      value, "struct PackExercise",
      {{"name"}, {"instructions", false}, {"target"}, {"track", false}, {"bars", false}, {"along", false}, {"file"}},
      {}, [u32_list](PackExercise& e) {
        // bars goes through read_into_optional, so a JSON null reads as no bars, just like a
        // missing key.
        return FieldReads{{"name", read_into(read_text, e.name)},
                          {"instructions", read_into(read_text, e.instructions)},
                          {"target", read_into(read_u32, e.target)},
                          {"track", read_into(read_u32, e.track)},
                          {"bars", read_into_optional(read_bars, e.bars)},
                          {"along", read_into(u32_list, e.along)},
                          {"file", read_into(read_text, e.file)}};
      });
}

// The result refers either into `root` or to the static empty array, so `root` must outlive the
// loop over it. A page without a "blocks" array has no blocks; it is not refused.
const Json& blocks_of(const Json& root) {
  static const Json empty = Json::array();
  if (!root.is_object()) return empty;
  auto it = root.find("blocks");
  return it != root.end() && it->is_array() ? *it : empty;
}

// The "type" of a tagged block, when it is one of `choices`.
std::optional<std::string> block_type(const Json& value, std::initializer_list<std::string_view> choices) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find("type");
  if (it == value.end()) return std::nullopt;
  // An unknown tag such as "banner" ends as nullopt, which both callers pass on as a block to
  // drop.
  auto tag = base::json_choice(*it, choices);
  if (!tag) return std::nullopt;
  return *tag;
}

// Only a text block has content that must read. For the other four the tag alone decides, and
// their further keys are not looked at.
std::optional<PageBlock> read_page_block(const Json& value) {
  auto type = block_type(value, {"hero", "text", "inside", "facts", "more"});
  if (!type) return std::nullopt;
  PageBlock block;
  if (*type == "text") {
    block.type = PageBlock::Type::Text;
    // `block` is the record's starting value, so the type set above survives the reading of
    // markdown.
    auto read = read_record<PageBlock>(value, "struct Text", {{"markdown"}}, block, [](PageBlock& b) {
      return FieldReads{{"markdown", read_into(read_text, b.markdown)}};
    });
    if (!read) return std::nullopt;
    return *read;
  }
  // The last branch stands for "more". A tag added to the choices above needs its own case here,
  // or it would read as More.
  block.type = *type == "hero"     ? PageBlock::Type::Hero
               : *type == "inside" ? PageBlock::Type::Inside
               : *type == "facts"  ? PageBlock::Type::Facts
                                   : PageBlock::Type::More;
  return block;
}

std::optional<KindBlock> read_kind_block(const Json& value) {
  auto type = block_type(value, {"hero", "note"});
  if (!type) return std::nullopt;
  KindBlock block;
  std::vector<base::RecordReader::Field> fields = {{"title"}, {"text"}};
  // A hero must have a label, a note need not: {"type":"hero","title":"T","text":"x"} is dropped.
  // KindBlock starts as Hero, so only the other branch sets the type.
  if (*type == "hero") {
    fields.insert(fields.begin(), {"label"});
  } else {
    block.type = KindBlock::Type::Note;
  }
  auto read = read_record<KindBlock>(value, "struct KindBlock", fields, block, [](KindBlock& b) {
    return FieldReads{{"label", read_into(read_text, b.label)},
                      {"title", read_into(read_text, b.title)},
                      {"text", read_into(read_text, b.text)}};
  });
  if (!read) return std::nullopt;
  return *read;
}

// Filled by position in PackLine's member order, which differs from PackExercise's. Swapping
// target and track would still compile, as both are 32-bit numbers.
PackLine line_of(const PackExercise& e) { return {e.name, e.file, e.along, e.bars, e.target, e.track}; }

}  // namespace

std::string pack_folder(const Card& card) { return fmt::format("packs/{}/{}", card.id, card.version); }

// Works on parsed JSON alone and knows no path, so its error is bare text; parse_pack_content puts
// the path in front.
base::Expected<PackContent, std::string> read_pack_content_record(const Json& value) {
  auto exercises = [](const Json& v) { return read_list(v, read_pack_exercise); };
  return read_record<PackContent>(value, "struct PackContent", {{"id"}, {"version"}, {"exercises"}}, {},
                                  [exercises](PackContent& c) {
                                    return FieldReads{{"id", read_into(read_text, c.id)},
                                                      {"version", read_into(read_u32, c.version)},
                                                      {"exercises", read_into(exercises, c.exercises)}};
                                  });
}

Read<PackContent> parse_pack_content(const CatalogueFetcher& fetcher, const Card& card, FetchPurpose purpose) {
  const std::string path = pack_folder(card) + "/pack.json";
  auto root = parse_catalogue_json(fetcher, path, purpose);
  if (!root) return base::unexpected(root.error());
  auto content = read_pack_content_record(*root);
  if (!content) return base::unexpected(CatalogueRefusal(Unreadable{fmt::format("{}: {}", path, content.error())}));
  // The file must name the very pack and version the card asked for. For card warm-ups 3, a
  // pack.json that says version 2 is refused with "packs/warm-ups/3/pack.json: is warm-ups 2".
  if (content->id != card.id || content->version != card.version)
    return base::unexpected(
        CatalogueRefusal(Unreadable{fmt::format("{}: is {} {}", path, content->id, content->version)}));
  return std::move(*content);
}

Read<std::vector<PackLine>> read_pack_content(const CatalogueFetcher& fetcher, const Card& card) {
  auto content = parse_pack_content(fetcher, card, FetchPurpose::Plain);
  if (!content) return base::unexpected(content.error());
  std::vector<PackLine> lines;
  for (const PackExercise& e : content->exercises) lines.push_back(line_of(e));
  return lines;
}

// page.json lies beside the version folders, so one page serves every version of a pack, while the
// lines come from the card's own version. A failed read of either file fails the whole page; only
// single blocks may drop out.
Read<PackPage> read_pack_page(const CatalogueFetcher& fetcher, const Card& card) {
  auto root = parse_catalogue_json(fetcher, fmt::format("packs/{}/page.json", card.id), FetchPurpose::Plain);
  if (!root) return base::unexpected(root.error());
  PackPage page;
  for (const Json& element : blocks_of(*root))
    if (auto block = read_page_block(element)) page.blocks.push_back(std::move(*block));
  auto lines = read_pack_content(fetcher, card);
  if (!lines) return base::unexpected(lines.error());
  page.lines = std::move(*lines);
  return page;
}

std::vector<KindBlock> read_page_blocks(const Json& blocks) {
  std::vector<KindBlock> out;
  if (!blocks.is_array()) return out;
  for (const Json& element : blocks)
    if (auto block = read_kind_block(element)) out.push_back(std::move(*block));
  return out;
}

// Answers the file's bytes, not a path. The name is checked first, then looked up in pack.json,
// and only then is the file fetched.
Read<std::string> pack_file_path(const CatalogueFetcher& fetcher, const Card& card, std::string_view item,
                                 FetchPurpose purpose) {
  // `item` becomes part of the fetched path, so "../x.gp5" has to stop here, before any request.
  if (!is_file_name(item) || !library::guitar_pro_extension(item))
    return base::unexpected(CatalogueRefusal(Unreadable{fmt::format("not a pack's file: {}", item)}));
  // Asked as Plain whatever the caller's purpose, so that only the exercise file's own request
  // carries "?listen" or "?add".
  auto content = parse_pack_content(fetcher, card, FetchPurpose::Plain);
  if (!content) return base::unexpected(content.error());
  // The match is exact: "a.GP5" passes the extension check but is not the listed "a.gp5".
  const bool listed = std::any_of(content->exercises.begin(), content->exercises.end(),
                                  [&](const PackExercise& e) { return e.file == item; });
  if (!listed) return base::unexpected(CatalogueRefusal(Unreadable{fmt::format("{}: lists no file {}", card.id, item)}));
  auto bytes = fetcher.fetch_catalogue_file(fmt::format("{}/{}", pack_folder(card), item), kFileLimit, purpose);
  if (!bytes) return base::unexpected(refusal_from_fetch(bytes.error()));
  return std::move(*bytes);
}

}  // namespace chordova::marketplace
