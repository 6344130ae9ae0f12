/*
 * Turns the store's catalogue JSON into a Catalogue in a fixed order: format number, kinds, packs,
 * start sections. The order matters, because packs are checked against the accepted kinds and
 * sections keep only the ids of accepted packs. A wrong format or the lack of a usable kind
 * refuses the whole file, while a bad kind or pack is dropped with a text in left_out. The record
 * readers check shape and types; check_card then judges the values of a card that was read.
 */
#include "marketplace/catalogue.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"

namespace chordova::marketplace {
namespace {

using base::FieldReads;
using base::read_into;
using base::read_into_optional;
using base::read_list;
using base::read_record;
using Field = base::RecordReader::Field;
using Text = base::Expected<std::string, std::string>;

auto text_list = [](const Json& v) { return read_list(v, read_text); };

// The dereference relies on kind_id_from_text knowing each of the four spellings json_choice lets
// through, so the two have to be changed together.
base::Expected<KindId, std::string> read_kind_id(const Json& value) {
  auto choice = base::json_choice(value, {"exercises", "routines", "chord-progressions", "drum-beats"});
  if (!choice) return base::unexpected(choice.error());
  return *kind_id_from_text(*choice);
}

base::Expected<KindStatus, std::string> read_kind_status(const Json& value) {
  auto choice = base::json_choice(value, {"available", "progress"});
  if (!choice) return base::unexpected(choice.error());
  return *choice == "available" ? KindStatus::Available : KindStatus::Progress;
}

// Unwraps {"free": true} to the bare bool that Card stores. An object without the key is an error,
// not a price of "not free".
base::Expected<bool, std::string> read_price(const Json& value) {
  struct Price {
    bool free = false;
  };
  auto price = read_record<Price>(value, "struct Price", {{"free"}}, {},
                                  [](Price& p) { return FieldReads{{"free", read_into(read_bool, p.free)}}; });
  if (!price) return base::unexpected(price.error());
  return price->free;
}

// The order of the fields matters: a record may also be written as an array and is then read by
// position, so [4.5, 12] gives 4.5 stars and a count of 12.
base::Expected<Rating, std::string> read_rating(const Json& value) {
  return read_record<Rating>(value, "struct Rating", {{"stars"}, {"count"}}, {}, [](Rating& r) {
    return FieldReads{{"stars", read_into(read_f32, r.stars)}, {"count", read_into(read_u32, r.count)}};
  });
}

// A `false` in a field list marks a key that may be absent and then keeps the struct's default;
// without it, a missing key is an error.
base::Expected<Summary, std::string> read_summary(const Json& value) {
  return read_record<Summary>(value, "struct Summary", {{"exercises"}, {"text", false}}, {}, [](Summary& s) {
    return FieldReads{{"exercises", read_into(text_list, s.exercises)}, {"text", read_into(read_text, s.text)}};
  });
}

// Hyphens are refused only in first place, so "warm--ups" passes and "-warmups" does not. The
// explicit ranges keep the test independent of the locale.
bool is_pack_id(std::string_view id) {
  if (id.empty() || id.front() == '-') return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

bool is_colour(std::string_view colour) {
  // The length test comes first, which also makes begin() + 1 valid below.
  if (colour.size() != 7 || colour.front() != '#') return false;
  return std::all_of(colour.begin() + 1, colour.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// The first failed check of an accepted card's fields, in order.
std::optional<std::string> check_card(Card& card, const std::vector<Kind>& kinds, std::string_view app_version) {
  if (!is_pack_id(card.id)) return "its id is not lower-case letters, digits and hyphens";
  if (base::trim_white_space(card.title).empty()) return "no title";
  if (!is_colour(card.colour)) return fmt::format("its colour {} is not #rrggbb", card.colour);
  // Being listed is not enough: a kind still in progress refuses its packs too. This is why the
  // kinds have to be read before the packs.
  const bool offered = std::any_of(kinds.begin(), kinds.end(), [&](const Kind& k) {
    return k.id == card.kind && k.status == KindStatus::Available;
  });
  if (!offered) return fmt::format("its kind {} has no packs yet", kind_id_text(card.kind));
  if (!card.free) return "not free, and buying comes later";
  if (card.summary.exercises.empty()) return "no summary: run chordova-market check";
  // A card that asks for a newer app is kept and flagged, not left out: minApp 99.0.0 on app 1.0.0
  // sets needs_newer. Only a minApp that is no version refuses the card.
  switch (compare_versions(app_version, card.min_app)) {
    case VersionOrder::NotAVersion: return fmt::format("minApp {} is not a version", card.min_app);
    case VersionOrder::Older: card.needs_newer = true; break;
    case VersionOrder::NotOlder: card.needs_newer = false; break;
  }
  return std::nullopt;
}

// Gives null for a missing key and for a value that is no object, so callers can pass array
// elements untested. A key holding JSON null still gives a pointer. The pointer leads into
// `object` and must not outlive it.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

const Json& array_member(const Json& root, std::string_view key) {
  // Static, because a reference to it is returned; a missing or mistyped list then simply loops
  // zero times.
  static const Json empty = Json::array();
  const Json* value = member(root, key);
  return value && value->is_array() ? *value : empty;
}

// A "format" written as an integer of zero or more.
std::optional<std::uint64_t> format_number(const Json& root) {
  const Json* format = member(root, "format");
  if (!format || !format->is_number_integer()) return std::nullopt;
  // Without this test -1 would convert to 18446744073709551615 and be taken for a newer format
  // instead of a missing one. 1.0 has already failed above, being a float.
  if (!format->is_number_unsigned() && format->get<std::int64_t>() < 0) return std::nullopt;
  return format->get<std::uint64_t>();
}

void read_kinds(const Json& root, Catalogue& out) {
  for (const Json& element : array_member(root, "kinds")) {
    const Json* id = member(element, "id");
    // An unknown kind, or an element without a text id, is skipped without a note; a known kind
    // that fails to read is noted below.
    if (!id || !id->is_string() || !kind_id_from_text(id->get<std::string>())) continue;
    const std::string name = id->get<std::string>();
    auto kind = read_kind(element);
    if (!kind) {
      out.left_out.push_back(fmt::format("kind {}: {}", name, kind.error()));
      continue;
    }
    // Tested after reading, so a broken entry does not block a later good one with the same id. Of
    // two good ones the first stays.
    if (std::any_of(out.kinds.begin(), out.kinds.end(), [&](const Kind& k) { return k.id == kind->id; })) {
      out.left_out.push_back(fmt::format("kind {}: listed twice", name));
      continue;
    }
    out.kinds.push_back(std::move(*kind));
  }
}

void read_packs(const Json& root, std::string_view app_version, Catalogue& out) {
  std::size_t n = 0;
  for (const Json& element : array_member(root, "packs")) {
    // Counted before the skips, so "#1" is the pack's place in the file, counting from one.
    ++n;
    const Json* id = member(element, "id");
    const std::string name = id && id->is_string() ? id->get<std::string>() : fmt::format("#{}", n);
    auto leave_out = [&](std::string_view why) { out.left_out.push_back(fmt::format("pack {}: {}", name, why)); };
    const Json* kind = member(element, "kind");
    if (!kind || !kind->is_string()) {
      leave_out("no kind");
      continue;
    }
    // Comes before read_card so that a pack of an unknown kind disappears silently, even if its
    // other fields would not read.
    if (!kind_id_from_text(kind->get<std::string>())) continue;
    auto card = read_card(element);
    if (!card) {
      leave_out(card.error());
      continue;
    }
    if (auto failed = check_card(*card, out.kinds, app_version)) {
      leave_out(*failed);
      continue;
    }
    // Only accepted packs are in `out`, so a refused pack does not use up its id for a later one.
    if (find_card(out, card->id)) {
      out.left_out.push_back(fmt::format("pack {}: listed twice", name));
      continue;
    }
    out.packs.push_back(std::move(*card));
  }
}

base::Expected<Section, std::string> read_section(const Json& value) {
  if (!value.is_object()) return base::unexpected(base::invalid_type_text(value, "internally tagged enum Section"));
  const Json* type = member(value, "type");
  if (!type) return base::unexpected(std::string("missing field `type`"));
  auto tag = base::json_choice(*type, {"hero", "row", "kinds"});
  if (!tag) return base::unexpected(tag.error());
  Section section;
  // A default Section already has type Kinds, and its other keys are not looked at.
  if (*tag == "kinds") return section;
  section.type = *tag == "hero" ? Section::Type::Hero : Section::Type::Row;
  std::vector<Field> fields = {{"packs"}};
  // A title is required for rows and not listed for heroes, though the reader below can store it
  // for both.
  if (section.type == Section::Type::Row) fields.insert(fields.begin(), Field{"title"});
  // `section` is the starting value of the record, which carries the type chosen above into the
  // result.
  return read_record<Section>(value, "struct Section", fields, section, [](Section& s) {
    return FieldReads{{"title", read_into(read_text, s.title)}, {"packs", read_into(text_list, s.packs)}};
  });
}

// A section that cannot be read or ends up empty is dropped without a text in left_out, unlike a
// kind or a pack.
void read_start(const Json& root, Catalogue& out) {
  for (const Json& element : array_member(root, "start")) {
    auto section = read_section(element);
    if (!section) continue;
    if (section->type != Section::Type::Kinds) {
      // Unknown ids go before the cut to three, so they take no place in a hero: a, b, zz, c, d
      // becomes a, b, c. Repeated ids stay.
      std::erase_if(section->packs, [&](const std::string& id) { return !find_card(out, id); });
      if (section->type == Section::Type::Hero && section->packs.size() > 3) section->packs.resize(3);
      if (section->packs.empty()) continue;
    }
    out.start.push_back(std::move(*section));
  }
}

}  // namespace

base::Expected<Kind, std::string> read_kind(const Json& value) {
  return read_record<Kind>(value, "struct Kind", {{"id"}, {"title"}, {"status"}, {"blurb", false}}, {}, [](Kind& k) {
    return FieldReads{{"id", read_into(read_kind_id, k.id)},
                      {"title", read_into(read_text, k.title)},
                      {"status", read_into(read_kind_status, k.status)},
                      {"blurb", read_into(read_text, k.blurb)}};
  });
}

base::Expected<Card, std::string> read_card(const Json& value) {
  // Cards have to be objects; this keeps out the array form that read_record accepts for smaller
  // records.
  if (!value.is_object()) return base::unexpected(base::invalid_type_text(value, "struct Card"));
  // An absent summary passes here and is refused by check_card with its own text, whereas an
  // absent minApp fails here. An absent tuning keeps the struct's "Standard".
  const std::vector<Field> fields = {{"id"},          {"version"},        {"kind"},          {"title"},
                                     {"subtitle", false}, {"colour"},     {"cover", false},  {"style", false},
                                     {"technique", false}, {"level", false}, {"tuning", false}, {"price"},
                                     {"rating", false},   {"minApp"},     {"added", false},  {"summary", false}};
  return read_record<Card>(value, "struct Card", fields, {}, [](Card& c) {
    return FieldReads{{"id", read_into(read_text, c.id)},
                      {"version", read_into(read_u32, c.version)},
                      {"kind", read_into(read_kind_id, c.kind)},
                      {"title", read_into(read_text, c.title)},
                      {"subtitle", read_into(read_text, c.subtitle)},
                      {"colour", read_into(read_text, c.colour)},
                      {"cover", read_into_optional(read_text, c.cover)},
                      {"style", read_into(text_list, c.style)},
                      {"technique", read_into(text_list, c.technique)},
                      {"level", read_into(read_text, c.level)},
                      {"tuning", read_into(read_text, c.tuning)},
                      {"price", read_into(read_price, c.free)},
                      {"rating", read_into_optional(read_rating, c.rating)},
                      {"minApp", read_into(read_text, c.min_app)},
                      {"added", read_into(read_text, c.added)},
                      {"summary", read_into(read_summary, c.summary)}};
  });
}

// The pointer leads into catalogue.packs and becomes invalid when that vector grows, so take it
// once the catalogue is complete or use it just as a yes or no, as read_packs does.
const Card* find_card(const Catalogue& catalogue, std::string_view id) {
  for (const Card& card : catalogue.packs)
    if (card.id == id) return &card;
  return nullptr;
}

Read<Catalogue> check_catalogue(const Json& root, std::string_view app_version) {
  const std::string path(kCataloguePath);
  auto format = format_number(root);
  if (!format) return base::unexpected(CatalogueRefusal(Unreadable{fmt::format("{}: no format", path)}));
  // Format 0 also lands here, since a number other than 1 counts as a format this version does not
  // read. The kinds are not looked at by then.
  if (*format != 1) return base::unexpected(CatalogueRefusal(NeedsNewer{}));
  Catalogue out;
  read_kinds(root, out);
  if (out.kinds.empty())
    return base::unexpected(CatalogueRefusal(Unreadable{fmt::format("{}: no kind Chordova knows", path)}));
  // Puts the kinds in enum order, whatever their order in the file. Ids are unique by now.
  std::stable_sort(out.kinds.begin(), out.kinds.end(), [](const Kind& a, const Kind& b) { return a.id < b.id; });
  read_packs(root, app_version, out);
  read_start(root, out);
  return out;
}

Read<Catalogue> read_catalogue(const CatalogueFetcher& fetcher, std::string_view app_version) {
  auto root = parse_catalogue_json(fetcher, kCataloguePath, FetchPurpose::Plain);
  if (!root) return base::unexpected(root.error());
  return check_catalogue(*root, app_version);
}

}  // namespace chordova::marketplace
