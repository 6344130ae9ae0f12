/*
 * Turns the text of an SFZ instrument into a list of regions in two passes. preprocess_sfz strips
 * comments, follows #include and replaces #define names line by line, collecting the result in one
 * SfzPrepared. parse_sfz then cuts that text into headers and opcodes with Tokenizer, gathers the
 * opcodes by section and builds each region by applying global, master, group and region in that
 * order, so the narrower section wins. Tokens and opcode lists are views into the prepared text,
 * which must be complete before the second pass and stay unchanged during it. The first error ends
 * the work and is returned as text.
 */
#include "packs/sfz.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/text.h"
#include "packs/pack_path.h"

namespace chordova::packs {

namespace {

using base::unexpected;

// The characters with Unicode's White_Space property. It serves to split a #define; Tokenizer goes
// by the narrower is_separator.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length of the UTF-8 sequence at `i` and its scalar (text is valid UTF-8).
std::pair<std::size_t, char32_t> scalar_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {1, b};
  std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  // Clamped to what is left, so a sequence cut off at the end is not read past the text.
  n = std::min(n, s.size() - i);
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. E3
  // 80 80 starts with 3, becomes 0xC0 and then 0x3000, the ideographic space.
  char32_t c = b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {n, c};
}

std::size_t find_white_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto [n, c] = scalar_at(s, i);
    if (is_white_space(c)) return i;
    // Steps over the whole sequence, so a continuation byte is not taken for a space: "à" is C3
    // A0, and A0 alone would look like a no-break space.
    i += n;
  }
  return std::string_view::npos;
}

bool is_identifier(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
// The line feed is left out on purpose: value_end treats blanks as possible parts of a value, but
// a line feed ends it.
bool is_blank(char c) { return c == '\t' || c == '\f' || c == '\r' || c == ' '; }
bool is_separator(char c) { return is_blank(c) || c == '\n'; }

void replace_backslashes(std::string& s) { std::replace(s.begin(), s.end(), '\\', '/'); }

std::string strip_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      std::size_t end = text.find('\n', i);
      if (end == std::string_view::npos) break;
      i = end;  // the line break stays
    } else if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      // Searched from after the opening pair: "/*/" does not close itself.
      std::size_t end = text.find("*/", i + 2);
      // An unclosed block comment runs to the end of the text.
      std::size_t stop = end == std::string_view::npos ? text.size() : end;
      out.append(static_cast<std::size_t>(std::count(text.begin() + i, text.begin() + stop, '\n')), '\n');
      i = end == std::string_view::npos ? text.size() : end + 2;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// Counts without overlap, as replace_all replaces, so the result is the exact number of
// replacements. The name must not be empty or the search would not advance; add_define sees to
// that by demanding a '$'.
std::size_t count_occurrences(std::string_view line, std::string_view name) {
  std::size_t n = 0;
  for (std::size_t at = line.find(name); at != std::string_view::npos; at = line.find(name, at + name.size())) ++n;
  return n;
}

std::string replace_all(std::string_view line, std::string_view name, std::string_view value) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = line.find(name); at != std::string_view::npos; at = line.find(name, from)) {
    out.append(line.substr(from, at - from));
    out.append(value);
    // The search goes on behind the replaced name in the original line, so the inserted value is
    // not scanned again for the same name. A name whose value contains itself therefore does not
    // loop.
    from = at + name.size();
  }
  out.append(line.substr(from));
  return out;
}

base::Expected<void, std::string> add_define(std::string_view trimmed, SfzPrepared& prepared) {
  // Skips the 7 characters of "#define", which the caller has checked. "$KICK 36" then splits into
  // the name $KICK and the value 36; a name alone gets an empty value.
  std::string_view rest = base::trim_white_space(trimmed.substr(7));
  std::size_t space = find_white_space(rest);
  std::string_view name = rest.substr(0, space);
  std::string_view value = space == std::string_view::npos ? std::string_view() : base::trim_white_space(rest.substr(space));
  if (name.empty() || name.front() != '$') return unexpected(fmt::format("#define needs a $name: {}", trimmed));
  auto& defines = prepared.defines;
  // A later definition replaces the earlier one, but only for lines still to come: those already
  // in prepared.text keep the old value.
  std::erase_if(defines, [&](const auto& d) { return d.first == name; });
  defines.emplace_back(std::string(name), std::string(value));
  // Longest names first, because add_line replaces in this order. With $KEY=3 tried before $KEYS,
  // the text "$KEYS" would turn into "3S".
  std::stable_sort(defines.begin(), defines.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  return {};
}

base::Expected<void, std::string> add_line(std::string_view raw, SfzPrepared& prepared) {
  std::string line(raw);
  for (const auto& [name, value] : prepared.defines) {
    const std::size_t n = count_occurrences(line, name);
    // Checked before replacing, so that a huge line is never built. The sum is an upper bound, as
    // the removed names are not subtracted: three uses of a 4-byte value in a 10-byte line count
    // as 22. The product is taken in 128 bits so that it cannot wrap. The check repeats for each
    // name, since the values multiply when one contains another's name.
    if (static_cast<unsigned __int128>(n) * value.size() + line.size() > kMaxSfzPreparedBytes) {
      return unexpected(fmt::format("#define {} makes the instrument longer than Chordova reads", name));
    }
    if (n > 0) line = replace_all(line, name, value);
  }
  // The limit covers the whole instrument: prepared is shared by the main text and its includes.
  if (prepared.text.size() + line.size() > kMaxSfzPreparedBytes) {
    return unexpected(
        std::string("What its #include and #define lines stand for makes the instrument longer than Chordova reads"));
  }
  prepared.text += line;
  prepared.text += '\n';
  return {};
}

// ---- values of opcodes

// Strips one leading '+'; false when what follows is another sign.
bool strip_plus(std::string_view& s) {
  // std::from_chars does not accept a leading '+', so it is removed first. The check for a second
  // sign keeps "+-5" from being read as -5. A lone "+" leaves an empty text, which the callers
  // refuse.
  if (s.empty() || s.front() != '+') return true;
  s.remove_prefix(1);
  return s.empty() || (s.front() != '+' && s.front() != '-');
}

template <class T>
std::optional<T> parse_integer(std::string_view s) {
  if (!strip_plus(s) || s.empty() || (std::is_unsigned_v<T> && s.front() == '-')) return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The number must fill the whole text and fit the type: for an 8-bit T, "12a" fails at the end
  // check and "300" by its error code.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::optional<float> parse_float(std::string_view s) {
  if (!strip_plus(s) || s.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Tested before the error code, since from_chars reports the end of the number even when it is
  // out of range: "1e999x" is refused here.
  if (end != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Beyond double's range is beyond every accepted range; underflow is 0.
    const bool tiny = s.find("e-") != std::string_view::npos || s.find("E-") != std::string_view::npos;
    // "1e-999" gives 0 and can be valid, while "1e999" gives infinity, which float_within refuses
    // against its finite limits. The sign does not matter for that.
    return tiny ? 0.0f : std::numeric_limits<float>::infinity();
  }
  if (ec != std::errc()) return std::nullopt;
  return static_cast<float>(value);
}

std::optional<float> float_within(std::string_view s, float low, float high) {
  auto v = parse_float(s);
  // Written as a negated "within" test so that NaN, which from_chars can produce from "nan", is
  // refused: its comparisons are false.
  if (!v || !(*v >= low && *v <= high)) return std::nullopt;
  return v;
}

std::optional<std::uint8_t> cc_value(std::string_view s) {
  auto v = parse_integer<std::uint8_t>(s);
  // Values from 256 up have already failed in the 8-bit parse; this refuses 128 to 255.
  if (!v || *v > 127) return std::nullopt;
  return v;
}

// Points into `r`, so the result is valid only as long as the region. Null means a controller
// without a field, and apply_sfz_opcode then ignores the opcode.
std::optional<SfzRange>* cc_field(SfzRegion& r, std::string_view number) {
  if (number == "102") return &r.cc102;
  if (number == "103") return &r.cc103;
  if (number == "104") return &r.cc104;
  return nullptr;
}

// ---- tokens

struct Token {
  // End is the default, so the empty token that next returns when the text runs out ends the
  // caller's loop.
  enum class Kind { Header, Opcode, End } kind = Kind::End;
  std::string_view name;
  std::string_view value;
};

// Walks forward through a text it does not own; the views in its tokens point into that text,
// which must outlive them.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : s_(text) {}

  Token next() {
    // Each pass returns a token or skips a stray one. A stray token is at least one character
    // long, so the loop ends.
    for (;;) {
      while (i_ < s_.size() && is_separator(s_[i_])) ++i_;
      if (i_ >= s_.size()) return {};
      if (s_[i_] == '<') {
        std::size_t close = s_.find('>', i_ + 1);
        std::size_t end = close == std::string_view::npos ? s_.size() : close;
        // A header without '>' takes the rest of the text as its name. Blanks inside the brackets
        // are trimmed: "< region >" is "region".
        Token t{Token::Kind::Header, base::trim_white_space(s_.substr(i_ + 1, end - i_ - 1)), {}};
        i_ = close == std::string_view::npos ? s_.size() : close + 1;
        return t;
      }
      std::size_t id_end = i_;
      while (id_end < s_.size() && is_identifier(s_[id_end])) ++id_end;
      // The '=' must follow the name directly: in "key =36", both "key" and "=36" are stray
      // tokens.
      if (id_end > i_ && id_end < s_.size() && s_[id_end] == '=') {
        std::string_view name = s_.substr(i_, id_end - i_);
        std::size_t start = id_end + 1;
        std::size_t end = value_end(start);
        i_ = end;
        return {Token::Kind::Opcode, name, base::trim_white_space(s_.substr(start, end - start))};
      }
      // A stray token: skipped.
      while (i_ < s_.size() && !is_separator(s_[i_]) && s_[i_] != '<') ++i_;
    }
  }

 private:
  // The value ends at a line feed or '<', or before blanks that lead to the
  // next opcode's name and '='.
  std::size_t value_end(std::size_t j) const {
    while (j < s_.size()) {
      char c = s_[j];
      if (c == '\n' || c == '<') return j;
      if (!is_blank(c)) {
        ++j;
        continue;
      }
      // Blanks can belong to a value, so this looks ahead. In "sample=Bass Drum.wav key=36", the
      // word after the first blank stops at '.', so the value goes on; after the second blank
      // comes "key=", so it ends before that blank. A file name containing something like " b=" is
      // cut there.
      std::size_t k = j;
      while (k < s_.size() && is_blank(s_[k])) ++k;
      std::size_t m = k;
      while (m < s_.size() && is_identifier(s_[m])) ++m;
      if (m > k && m < s_.size() && s_[m] == '=') return j;
      j = k;
    }
    return j;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// None holds before the first header and Unknown after a header that parse_sfz does not know;
// opcodes under either are dropped.
enum class Section { None, Control, Global, Master, Group, Region, Unknown };

using Opcodes = std::vector<std::pair<std::string_view, std::string_view>>;

}  // namespace

std::optional<std::uint8_t> parse_note_name(std::string_view text) {
  // A plain number is tried first. Text that fails as a number, such as "300" or "-1", falls
  // through and is refused because it does not start with a note letter.
  if (auto number = parse_integer<std::uint8_t>(text)) {
    if (*number < 128) return *number;
    return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  // Semitones above C, indexed from the letter a, so a is 9 and c is 0.
  static constexpr int kSemitones[] = {9, 11, 0, 2, 4, 5, 7};  // a b c d e f g
  // Setting bit 0x20 turns an ASCII capital into its small letter.
  char letter = static_cast<char>(text[0] | 0x20);
  if (letter < 'a' || letter > 'g') return std::nullopt;
  int key = kSemitones[letter - 'a'];
  std::string_view rest = text.substr(1);
  if (!rest.empty() && rest[0] == '#') {
    ++key;
    rest.remove_prefix(1);
  } else if (!rest.empty() && (rest[0] == 'b' || rest[0] == 'B')) {
    // Only the second character is read as a flat, so "b3" is the note B and "bb3" is B flat.
    --key;
    rest.remove_prefix(1);
  }
  auto octave = parse_integer<std::int32_t>(rest);
  if (!octave) return std::nullopt;
  // Octave -1 starts at key 0: "c4" gives (4 + 1) * 12 + 0 = 60, and "g9" gives 127, the highest
  // accepted. "cb-1" comes out as -1 and is refused. The 64-bit arithmetic keeps a huge octave
  // from overflowing before the range check.
  const std::int64_t result = (static_cast<std::int64_t>(*octave) + 1) * 12 + key;
  if (result < 0 || result > 127) return std::nullopt;
  return static_cast<std::uint8_t>(result);
}

// Writes one opcode into the draft. Calls run in the order of the file, so a later opcode
// overrides an earlier or inherited one. A known name with a bad value is an error; an unknown
// name is accepted and ignored.
base::Expected<void, std::string> apply_sfz_opcode(SfzRegionDraft& draft, std::string_view name,
                                                   std::string_view value) {
  SfzRegion& r = draft.region;
  auto bad = [&] { return unexpected(fmt::format("Bad value for {}: {}", name, value)); };
  auto note_or_none = [&](auto set) -> base::Expected<void, std::string> {
    // -1 means that no key plays the region. The key fields stay as they were, and finish_region
    // drops the draft unless a later key, lokey or hikey names a note and clears the flag.
    if (value == "-1") {
      draft.no_key = true;
      return {};
    }
    auto key = parse_note_name(value);
    if (!key) return bad();
    draft.no_key = false;
    set(*key);
    return {};
  };

  if (name == "sample") {
    r.sample = std::string(value);
  } else if (name == "key") {
    // Sets the root as well, so order matters: pitch_keycenter holds only if it comes after key.
    return note_or_none([&](std::uint8_t k) { r.lokey = r.hikey = r.pitch_keycenter = k; });
  } else if (name == "lokey") {
    return note_or_none([&](std::uint8_t k) { r.lokey = k; });
  } else if (name == "hikey") {
    return note_or_none([&](std::uint8_t k) { r.hikey = k; });
  } else if (name == "pitch_keycenter") {
    // Leaves the root key as set so far.
    if (value == "sample") return {};
    auto key = parse_note_name(value);
    if (!key) return bad();
    r.pitch_keycenter = *key;
  } else if (name == "lovel" || name == "hivel") {
    auto v = cc_value(value);
    if (!v) return bad();
    (name == "lovel" ? r.lovel : r.hivel) = *v;
  } else if (name == "tune") {
    auto v = parse_integer<std::int32_t>(value);
    if (!v) return bad();
    r.tune = *v;
  } else if (name == "offset") {
    auto v = parse_integer<std::uint32_t>(value);
    if (!v) return bad();
    r.offset = *v;
  } else if (name == "volume") {
    auto v = float_within(value, -144.0f, 24.0f);
    if (!v) return bad();
    r.volume = *v;
  } else if (name == "ampeg_release") {
    auto v = float_within(value, 0.0f, 100.0f);
    if (!v) return bad();
    r.release = *v;
  } else if (name == "lorand" || name == "hirand") {
    auto v = float_within(value, 0.0f, 1.0f);
    if (!v) return bad();
    // Starts from the range set so far, so lorand and hirand can come in either order, and one
    // alone leaves the other bound as it was or at its default.
    SfzRandom random = r.random.value_or(SfzRandom{});
    (name == "lorand" ? random.low : random.high) = *v;
    r.random = random;
  } else if (name == "seq_length" || name == "seq_position") {
    auto v = parse_integer<std::uint32_t>(value);
    // Values above 100 are refused, and 0 counts as 1.
    if (!v || *v > 100) return bad();
    (name == "seq_length" ? r.seq_length : r.seq_position) = std::max<std::uint32_t>(*v, 1);
  } else if (name == "trigger") {
    if (value == "attack" || value == "legato" || value == "first") {
      r.trigger = SfzTrigger::Attack;
    } else if (value == "release" || value == "release_key") {
      r.trigger = SfzTrigger::Release;
    } else {
      return bad();
    }
  } else if (name == "loop_mode" || name == "loopmode") {
    if (value == "no_loop") r.loop_mode = SfzLoopMode::NoLoop;
    else if (value == "one_shot") r.loop_mode = SfzLoopMode::OneShot;
    else if (value == "loop_continuous") r.loop_mode = SfzLoopMode::Continuous;
    else if (value == "loop_sustain") r.loop_mode = SfzLoopMode::Sustain;
    else return bad();
  } else if (name == "loop_start" || name == "loopstart" || name == "loop_end" || name == "loopend") {
    auto v = parse_integer<std::uint32_t>(value);
    if (!v) return bad();
    (name == "loop_start" || name == "loopstart" ? r.loop_start : r.loop_end) = *v;
  } else if ((name.starts_with("locc") || name.starts_with("hicc")) && cc_field(r, name.substr(4))) {
    auto v = cc_value(value);
    if (!v) return bad();
    std::optional<SfzRange>& field = *cc_field(r, name.substr(4));
    SfzRange range = field.value_or(SfzRange{});
    (name.starts_with("lo") ? range.low : range.high) = *v;
    field = range;
  }
  // Everything else, amp_veltrack and amp_velcurve_N included, has no effect here.
  return {};
}

base::Expected<std::string, std::string> read_sfz_include(SfzContext& context, std::string_view path) {
  // Recorded before the path is resolved or read, so the list also names includes that fail.
  if (context.includes) context.includes->emplace_back(path);
  // Paths start from the context's sfz_folder at every depth, not from the folder of the including
  // file.
  auto rel = resolve_pack_path(context.sfz_folder, path);
  if (!rel) return unexpected(rel.error());
  auto text = read_pack_text(context.pack_folder / *rel);
  if (!text) return unexpected(text.error().text);
  return std::move(*text);
}

// Works through one text and calls itself for its includes. All levels write to the same
// `prepared`, so a #define in an included file also holds for the lines after the #include, and
// the limits count across files.
base::Expected<void, std::string> preprocess_sfz(std::string_view text, SfzContext& context, SfzPrepared& prepared,
                                                 unsigned depth) {
  if (depth > kMaxSfzIncludeDepth) {
    return unexpected(std::string("#include nested too deep (a file including itself?)"));
  }
  // A UTF-8 byte order mark would keep a directive on the first line from being recognised.
  // Included texts pass here too.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // Comments go before the lines are split, so a commented-out #include is not followed. `rest`
  // and its parts are views into this string, so it must live as long as the loop.
  const std::string clean = strip_comments(text);
  std::string_view rest = clean;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view trimmed = base::trim_white_space(line);
    // Directive lines do not go through add_line, so $names in them are not replaced: an include
    // path is used as written.
    if (trimmed.starts_with("#define")) {
      if (auto r = add_define(trimmed, prepared); !r) return r;
    } else if (trimmed.starts_with("#include")) {
      // Skips the 8 characters of "#include"; quotes around the path are optional.
      std::string_view quoted = base::trim_white_space(trimmed.substr(8));
      while (!quoted.empty() && quoted.front() == '"') quoted.remove_prefix(1);
      while (!quoted.empty() && quoted.back() == '"') quoted.remove_suffix(1);
      std::string path(quoted);
      replace_backslashes(path);
      // Counted before reading and summed over all levels. The depth limit alone would let a file
      // that includes itself twice double the work at each level.
      if (++prepared.include_count > kMaxSfzIncludes) {
        return unexpected(fmt::format("More than {} #include files", kMaxSfzIncludes));
      }
      auto included = read_sfz_include(context, path);
      if (!included) return unexpected(fmt::format("#include \"{}\": {}", path, included.error()));
      if (auto r = preprocess_sfz(*included, context, prepared, depth + 1); !r) return r;
    } else {
      if (auto r = add_line(line, prepared); !r) return r;
    }
  }
  return {};
}

base::Expected<std::vector<SfzRegion>, std::string> parse_sfz(std::string_view text, SfzContext& context) {
  // Owns the text that the tokens and the four opcode lists refer to, so it must not change once
  // Tokenizer has started.
  SfzPrepared prepared;
  if (auto r = preprocess_sfz(text, context, prepared, 0); !r) return unexpected(r.error());

  Section section = Section::None;
  std::string default_path;
  Opcodes global, master, group, region;
  std::vector<SfzRegion> regions;

  // What global, master and group give every region, applied once until one
  // of those lists changes: a long group before many regions stays linear.
  std::optional<base::Expected<SfzRegionDraft, std::string>> inherited;
  auto inherited_draft = [&]() -> const base::Expected<SfzRegionDraft, std::string>& {
    if (!inherited) {
      SfzRegionDraft draft;
      for (const Opcodes* list : {&global, &master, &group}) {
        for (const auto& [name, value] : *list) {
          if (auto r = apply_sfz_opcode(draft, name, value); !r) {
            // The error is kept like a result. As only finish_region asks for the draft, a bad
            // value in a group matters once a region uses it, and without one it goes unreported.
            inherited.emplace(unexpected(r.error()));
            return *inherited;
          }
        }
      }
      inherited.emplace(std::move(draft));
    }
    return *inherited;
  };

  // Builds the region that just ended, from the inherited draft and its own opcodes. It relies on
  // `section` still describing that region, so it runs before the header changes it.
  auto finish_region = [&]() -> base::Expected<void, std::string> {
    if (section != Section::Region) return {};
    Opcodes taken = std::move(region);
    // A moved-from vector has no specified content; clearing it gives the next region an empty
    // list.
    region.clear();
    const auto& base_draft = inherited_draft();
    if (!base_draft) return unexpected(base_draft.error());
    // A copy, so the region's own opcodes do not reach the cached draft that the next region
    // starts from.
    SfzRegionDraft draft = *base_draft;
    for (const auto& [name, value] : taken) {
      if (auto r = apply_sfz_opcode(draft, name, value); !r) return r;
    }
    SfzRegion& built = draft.region;
    // Dropped without an error: regions that no key plays, that have no sample, or whose sample
    // starts with '*', such as "*sine". Their opcodes were applied first, so a bad value in them
    // still fails the instrument.
    if (draft.no_key || built.sample.empty() || built.sample.front() == '*') return {};
    replace_backslashes(built.sample);
    // default_path is a plain prefix without a separator added: "Kicks/" and "bd.wav" give
    // "Kicks/bd.wav". The value in force is the one set before the region's end, since a <control>
    // header finishes the region before it changes the path.
    built.sample.insert(0, default_path);
    regions.push_back(std::move(built));
    return {};
  };

  Tokenizer tokens(prepared.text);
  for (Token t = tokens.next(); t.kind != Token::Kind::End; t = tokens.next()) {
    if (t.kind == Token::Kind::Header) {
      if (auto r = finish_region(); !r) return unexpected(r.error());
      if (t.name == "control") {
        section = Section::Control;
      } else if (t.name == "global") {
        // A wider section ends the narrower ones: a new global also drops master and group, and a
        // new master drops group. Otherwise the next region would inherit from a group that is
        // over.
        global.clear(), master.clear(), group.clear();
        inherited.reset();
        section = Section::Global;
      } else if (t.name == "master") {
        master.clear(), group.clear();
        inherited.reset();
        section = Section::Master;
      } else if (t.name == "group") {
        group.clear();
        inherited.reset();
        section = Section::Group;
      } else if (t.name == "region") {
        // `inherited` is kept here, so the regions of one group share a single draft.
        section = Section::Region;
      } else {
        // Such a header ends a region but leaves the inherited lists alone, so a region after it
        // still gets the group's opcodes.
        section = Section::Unknown;
      }
      continue;
    }
    switch (section) {
      case Section::Control:
        if (t.name == "default_path") {
          default_path = std::string(t.value);
          replace_backslashes(default_path);
        }
        break;
      case Section::Global: global.emplace_back(t.name, t.value), inherited.reset(); break;
      case Section::Master: master.emplace_back(t.name, t.value), inherited.reset(); break;
      case Section::Group: group.emplace_back(t.name, t.value), inherited.reset(); break;
      case Section::Region: region.emplace_back(t.name, t.value); break;
      case Section::None:
      case Section::Unknown: break;
    }
  }
  // The last region has no header after it to finish it.
  if (auto r = finish_region(); !r) return unexpected(r.error());
  return regions;
}

}  // namespace chordova::packs
