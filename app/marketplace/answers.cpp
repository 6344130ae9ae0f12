/*
 * Turns catalogue structures into the JSON objects the commands answer with. The catalogue and
 * pack page builders call the card and line builders for their nested entries, and lists keep the
 * order they came in. Nothing is fetched and no state is kept here; an optional value that is
 * absent loses its key instead of being written as null.
 */
#include "app/marketplace/answers.h"

#include <cmath>

namespace chordova::app::marketplace {
namespace mk = chordova::marketplace;

Json card_json(const mk::Card& card) {
  Json out = Json::object();
  out["id"] = card.id;
  out["version"] = card.version;
  out["kind"] = mk::kind_id_text(card.kind);
  out["title"] = card.title;
  out["subtitle"] = card.subtitle;
  out["colour"] = card.colour;
  if (card.cover) out["cover"] = *card.cover;
  out["style"] = card.style;
  out["technique"] = card.technique;
  out["level"] = card.level;
  out["tuning"] = card.tuning;
  out["price"] = Json{{"free", card.free}};
  // JSON has no infinity or NaN, so non-finite stars go out as an explicit null while the count is
  // kept. A card without a rating has no `rating` key at all.
  if (card.rating) {
    Json stars = std::isfinite(card.rating->stars) ? Json(card.rating->stars) : Json(nullptr);
    out["rating"] = Json{{"stars", stars}, {"count", card.rating->count}};
  }
  out["minApp"] = card.min_app;
  out["added"] = card.added;
  out["summary"] = Json{{"exercises", card.summary.exercises}, {"text", card.summary.text}};
  out["needsNewer"] = card.needs_newer;
  return out;
}

Json catalogue_json(const mk::Catalogue& catalogue) {
  Json kinds = Json::array();
  for (const mk::Kind& k : catalogue.kinds)
    kinds.push_back({{"id", mk::kind_id_text(k.id)},
                     {"title", k.title},
                     {"status", k.status == mk::KindStatus::Available ? "available" : "progress"},
                     {"blurb", k.blurb}});
  Json start = Json::array();
  for (const mk::Section& s : catalogue.start) {
    // There is no default branch: a section type without a case adds nothing to the answer.
    switch (s.type) {
      case mk::Section::Type::Hero: start.push_back({{"type", "hero"}, {"packs", s.packs}}); break;
      case mk::Section::Type::Row: start.push_back({{"type", "row"}, {"title", s.title}, {"packs", s.packs}}); break;
      case mk::Section::Type::Kinds: start.push_back({{"type", "kinds"}}); break;
    }
  }
  Json packs = Json::array();
  for (const mk::Card& card : catalogue.packs) packs.push_back(card_json(card));
  return Json{{"kinds", std::move(kinds)}, {"start", std::move(start)}, {"packs", std::move(packs)}};
}

Json line_json(const mk::PackLine& line) {
  Json out = Json::object();
  out["name"] = line.name;
  out["target"] = line.target;
  // The file name goes out as `item`, the same word `marketplace_exercise_file` takes it back
  // under.
  out["item"] = line.file;
  if (line.bars) out["bars"] = Json{{"first", line.bars->first}, {"last", line.bars->last}};
  out["track"] = line.track;
  if (!line.along.empty()) out["along"] = line.along;
  return out;
}

Json pack_page_json(const mk::PackPage& page) {
  Json blocks = Json::array();
  for (const mk::PageBlock& b : page.blocks) {
    switch (b.type) {
      case mk::PageBlock::Type::Hero: blocks.push_back({{"type", "hero"}}); break;
      case mk::PageBlock::Type::Text: blocks.push_back({{"type", "text"}, {"markdown", b.markdown}}); break;
      case mk::PageBlock::Type::Inside: blocks.push_back({{"type", "inside"}}); break;
      case mk::PageBlock::Type::Facts: blocks.push_back({{"type", "facts"}}); break;
      case mk::PageBlock::Type::More: blocks.push_back({{"type", "more"}}); break;
    }
  }
  Json lines = Json::array();
  for (const mk::PackLine& line : page.lines) lines.push_back(line_json(line));
  // `pack` here and `kind` in `kind_page_json` wrap the blocks, so a reader of the one page
  // command can tell the two answers apart.
  return Json{{"pack", Json{{"blocks", std::move(blocks)}, {"exercises", std::move(lines)}}}};
}

Json kind_page_json(const std::vector<mk::KindBlock>& blocks) {
  Json out = Json::array();
  for (const mk::KindBlock& b : blocks) {
    // Every type but Hero is written as a note, so a new block type would need its own branch
    // here.
    if (b.type == mk::KindBlock::Type::Hero) {
      out.push_back({{"type", "hero"}, {"label", b.label}, {"title", b.title}, {"text", b.text}});
    } else {
      out.push_back({{"type", "note"}, {"title", b.title}, {"text", b.text}});
    }
  }
  return Json{{"kind", Json{{"blocks", std::move(out)}}}};
}

}  // namespace chordova::app::marketplace
