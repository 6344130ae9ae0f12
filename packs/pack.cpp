/*
 * Reads packs from disk and checks them before any sample is decoded. The manifest text passes
 * through strict JSON, a format check and one reader for each record; then each instrument's SFZ
 * file is parsed and the files that instruments and tones name are looked for. The first failure
 * ends a pack's check with a text meant for display. The registry keeps such a pack with its text,
 * beside those that loaded. A loaded pack holds its parsed regions and include lists at the same
 * indexes as the manifest's instruments, and later lookups depend on that.
 */
#include "packs/pack.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include <dirent.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "base/strict_json.h"
#include "base/text.h"
#include "packs/decode.h"
#include "packs/pack_path.h"

namespace chordova::packs {

namespace {

using base::Json;
using base::RecordReader;
using base::unexpected;

// The uses are shared: an instrument lists the ones it wants, and a tone states one. Both are
// checked against this list.
constexpr std::string_view kUses[] = {"bass", "clean", "crunch", "high_gain", "drum_room"};
constexpr std::string_view kRoles[] = {"electric", "bass", "drums"};

// The array length is deduced, so a name added to a list above needs no change here.
template <std::size_t N>
bool one_of(std::string_view value, const std::string_view (&names)[N]) {
  return std::find(std::begin(names), std::end(names), value) != std::end(names);
}

// ---- manifest reading

base::Expected<std::vector<std::string>, std::string> read_strings(const Json& value) {
  if (!value.is_array()) return unexpected(base::invalid_type_text(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const Json& item : value) {
    auto s = base::json_string(item);
    if (!s) return unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

base::Expected<float, std::string> read_number(const Json& value) {
  auto v = base::json_f64(value);
  if (!v) return unexpected(v.error());
  // Beyond a float's range becomes infinite, which the range check refuses.
  return static_cast<float>(*v);
}

// `T` is named by the caller and the reader's type is deduced. The reader answers an Expected, and
// its first error ends the list.
template <class T, class Reader>
base::Expected<std::vector<T>, std::string> read_list(const Json& value, Reader reader) {
  if (!value.is_array()) return unexpected(base::invalid_type_text(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.size());
  for (const Json& item : value) {
    auto v = reader(item);
    if (!v) return unexpected(v.error());
    out.push_back(std::move(*v));
  }
  return out;
}

// Stores a read value or returns its error from the function that uses the macro, so it fits only
// functions that answer an Expected with a text. The do-while makes it one statement, which lets
// it follow an `if` without braces.
#define PACKS_READ(target, expr)            \
  do {                                      \
    auto read_value_ = (expr);              \
    if (!read_value_) return unexpected(read_value_.error()); \
    target = std::move(*read_value_);       \
  } while (0)

base::Expected<Instrument, std::string> read_instrument(const Json& value) {
  // Fields marked false may be absent; the others are required.
  auto r = RecordReader::open(value, "struct Instrument",
                              {{"id"}, {"name"}, {"role"}, {"sfz"}, {"uses", false}});
  if (!r) return unexpected(r.error());
  Instrument i;
  PACKS_READ(i.id, r->read("id", base::json_string));
  PACKS_READ(i.name, r->read("name", base::json_string));
  PACKS_READ(i.role, r->read("role", base::json_string));
  PACKS_READ(i.sfz, r->read("sfz", base::json_string));
  if (r->has("uses")) PACKS_READ(i.uses, read_strings((*r)["uses"]));
  return i;
}

// Each band may be left out and then keeps the default of the Eq struct.
base::Expected<Eq, std::string> read_eq(const Json& value) {
  auto r = RecordReader::open(value, "struct Eq", {{"low", false}, {"mid", false}, {"high", false}});
  if (!r) return unexpected(r.error());
  Eq eq;
  if (r->has("low")) PACKS_READ(eq.low, read_number((*r)["low"]));
  if (r->has("mid")) PACKS_READ(eq.mid, read_number((*r)["mid"]));
  if (r->has("high")) PACKS_READ(eq.high, read_number((*r)["high"]));
  return eq;
}

base::Expected<Reverb, std::string> read_reverb(const Json& value) {
  auto r = RecordReader::open(value, "struct Reverb", {{"mix", false}, {"size", false}});
  if (!r) return unexpected(r.error());
  Reverb reverb;
  if (r->has("mix")) PACKS_READ(reverb.mix, read_number((*r)["mix"]));
  if (r->has("size")) PACKS_READ(reverb.size, read_number((*r)["size"]));
  return reverb;
}

// The model and the cabinet stay empty optionals when absent, which check_tone takes as no file to
// look for. The other optional fields keep their defaults.
base::Expected<Tone, std::string> read_tone(const Json& value) {
  auto r = RecordReader::open(value, "struct Tone",
                              {{"id"}, {"name"}, {"use"}, {"amp", false}, {"cab", false}, {"eq", false},
                               {"reverb", false}, {"input_db", false}, {"output_db", false}});
  if (!r) return unexpected(r.error());
  Tone t;
  PACKS_READ(t.id, r->read("id", base::json_string));
  PACKS_READ(t.name, r->read("name", base::json_string));
  PACKS_READ(t.use, r->read("use", base::json_string));
  PACKS_READ(t.amp, r->read_optional("amp", base::json_string));
  PACKS_READ(t.cab, r->read_optional("cab", base::json_string));
  if (r->has("eq")) PACKS_READ(t.eq, read_eq((*r)["eq"]));
  if (r->has("reverb")) PACKS_READ(t.reverb, read_reverb((*r)["reverb"]));
  if (r->has("input_db")) PACKS_READ(t.input_db, read_number((*r)["input_db"]));
  if (r->has("output_db")) PACKS_READ(t.output_db, read_number((*r)["output_db"]));
  return t;
}

// Reads the format number alone. read_manifest calls this before the full reader, so a manifest of
// another format is refused by its number and not by some field that differs.
base::Expected<std::uint32_t, std::string> read_format(const Json& root) {
  auto r = RecordReader::open(root, "struct Format", {{"format"}});
  if (!r) return unexpected(r.error());
  return r->read("format", base::json_u32);
}

// Fields are read in this order, so with several bad values the earliest here is the one reported.
// Absent lists stay empty.
base::Expected<Manifest, std::string> read_manifest_json(const Json& root) {
  auto r = RecordReader::open(root, "struct Manifest",
                              {{"format"}, {"id"}, {"name"}, {"version"}, {"licence"}, {"credits", false},
                               {"local_only", false}, {"instruments", false}, {"tones", false}});
  if (!r) return unexpected(r.error());
  Manifest m;
  PACKS_READ(m.format, r->read("format", base::json_u32));
  PACKS_READ(m.id, r->read("id", base::json_string));
  PACKS_READ(m.name, r->read("name", base::json_string));
  PACKS_READ(m.version, r->read("version", base::json_string));
  PACKS_READ(m.licence, r->read("licence", base::json_string));
  if (r->has("credits")) PACKS_READ(m.credits, read_strings((*r)["credits"]));
  if (r->has("local_only")) PACKS_READ(m.local_only, base::json_bool((*r)["local_only"]));
  if (r->has("instruments")) PACKS_READ(m.instruments, read_list<Instrument>((*r)["instruments"], read_instrument));
  if (r->has("tones")) PACKS_READ(m.tones, read_list<Tone>((*r)["tones"], read_tone));
  return m;
}

#undef PACKS_READ

std::string cannot_read(std::string_view why) { return fmt::format("pack.json cannot be read: {}", why); }

// stat follows symbolic links, so a link to a regular file counts. Any failure of the call, not
// only a missing file, answers false, and callers report that as missing.
bool is_regular_pack_file(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool is_pack_folder(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// ---- the checks of one pack

base::Expected<void, std::string> check_instrument(const std::filesystem::path& folder, const Instrument& inst,
                                                   SfzInstrument& sfz_out, std::vector<std::string>& includes) {
  if (!one_of(inst.role, kRoles)) return unexpected(fmt::format("Unknown role \"{}\" for instrument \"{}\"", inst.role, inst.id));
  for (const std::string& use : inst.uses) {
    if (!one_of(use, kUses)) return unexpected(fmt::format("Unknown tone use \"{}\" for instrument \"{}\"", use, inst.id));
  }
  auto rel = resolve_pack_path("", inst.sfz);
  if (!rel) return unexpected(rel.error());
  auto text = read_pack_text(folder / *rel);
  if (!text) {
    // A file that is absent gets a text of its own; other failures, such as denied access, carry
    // the system's reason.
    if (text.error().not_found()) return unexpected(fmt::format("Missing instrument file: {}", inst.sfz));
    return unexpected(fmt::format("Instrument file cannot be read: {} ({})", inst.sfz, text.error().text));
  }
  SfzContext context{folder, parent_folder(*rel), &includes};
  auto regions = parse_sfz(*text, context);
  if (!regions) return unexpected(fmt::format("{}: {}", inst.sfz, regions.error()));
  // An SFZ file can parse and still describe nothing to play, which is refused here.
  if (regions->empty()) return unexpected(fmt::format("{} has no regions", inst.sfz));
  // Many regions usually share a few samples: each distinct path is examined once.
  std::string last_checked;
  for (const SfzRegion& region : *regions) {
    if (!last_checked.empty() && region.sample == last_checked) continue;
    // Sample paths are resolved from the SFZ file's folder, whereas the SFZ path itself starts at
    // the pack's root.
    auto srel = resolve_pack_path(context.sfz_folder, region.sample);
    if (!srel) return unexpected(srel.error());
    const std::string shown = sample_display_name(region.sample);
    // Existence is tested before the extension, so an absent file with a wrong extension is
    // reported as missing.
    if (!is_regular_pack_file(folder / *srel)) return unexpected(fmt::format("Missing sample: {}", shown));
    if (!is_sample_extension(*srel)) return unexpected(fmt::format("Sample is not a WAV, FLAC or Ogg file: {}", shown));
    last_checked = region.sample;
  }
  // The regions are moved out last because the loop above still reads them.
  sfz_out.regions = std::move(*regions);
  return {};
}

// Checks numbers, then the use, then the files, so a tone with several faults reports them in that
// order. File paths start at the pack's root.
base::Expected<void, std::string> check_tone(const std::filesystem::path& folder, const Tone& tone) {
  struct Bound {
    std::string_view name;
    float value;
    float low, high;
  };
  const Bound bounds[] = {
      {"input_db", tone.input_db, -60, 60}, {"output_db", tone.output_db, -60, 60},
      {"eq.low", tone.eq.low, -60, 60},     {"eq.mid", tone.eq.mid, -60, 60},
      {"eq.high", tone.eq.high, -60, 60},   {"reverb.mix", tone.reverb.mix, 0, 1},
      {"reverb.size", tone.reverb.size, 0, 1},
  };
  for (const Bound& b : bounds) {
    // Written as a negated "inside" test so that NaN, for which each comparison is false, is
    // refused as well as infinity. Both ends are allowed: a reverb mix of 1 passes.
    if (!(b.value >= b.low && b.value <= b.high)) {
      return unexpected(fmt::format("Tone \"{}\": {} is out of range", tone.id, b.name));
    }
  }
  if (!one_of(tone.use, kUses)) return unexpected(fmt::format("Unknown tone use \"{}\" for tone \"{}\"", tone.use, tone.id));
  const std::pair<std::string_view, const std::optional<std::string>*> files[] = {{"amp model", &tone.amp},
                                                                                   {"cabinet", &tone.cab}};
  for (const auto& [what, file] : files) {
    // A tone need not name an amp model or a cabinet.
    if (!*file) continue;
    auto rel = resolve_pack_path("", **file);
    if (!rel) return unexpected(rel.error());
    if (!is_regular_pack_file(folder / *rel)) return unexpected(fmt::format("Missing {}: {}", what, **file));
  }
  return {};
}

}  // namespace

// "inst/i.sfz" gives "inst", and "i.sfz" gives an empty string, which stands for the pack's root.
std::string parent_folder(std::string_view rel) {
  std::size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(rel.substr(0, slash));
}

// Broken packs have no contents and are passed over, so their ids stay free. The pointer leads
// into `packs` and is good only until that vector grows or moves.
const Pack* PackRegistry::find(std::string_view id) const {
  for (const Pack& pack : packs) {
    if (pack.contents && pack.contents->manifest.id == id) return &pack;
  }
  return nullptr;
}

base::Expected<Manifest, std::string> read_manifest(std::string_view text) {
  // A leading UTF-8 byte order mark is dropped, since it is not part of the JSON text.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto root = base::parse_strict_json(text);
  if (!root) return unexpected(cannot_read(root.error()));
  // The root is read twice: first for its format number, then in full once that number matches.
  auto format = read_format(*root);
  if (!format) return unexpected(cannot_read(format.error()));
  if (*format != kPackFormat) {
    return unexpected(fmt::format("Pack format {} (this Chordova reads format {})", *format, kPackFormat));
  }
  auto manifest = read_manifest_json(*root);
  if (!manifest) return unexpected(cannot_read(manifest.error()));
  return manifest;
}

// Errors come in a fixed order: the file, its encoding, the manifest, the instruments in turn,
// then the tones. `pack` is returned only if all of them pass, so callers never see a half-checked
// one.
base::Expected<LoadedPack, std::string> load_pack_manifest(const std::filesystem::path& folder) {
  auto bytes = read_pack_file(folder / "pack.json");
  if (!bytes) {
    if (bytes.error().not_found()) return unexpected(std::string("No pack.json"));
    return unexpected(cannot_read(bytes.error().text));
  }
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // Tested on the raw bytes, before they are treated as JSON text.
  if (!base::is_valid_utf8(text)) return unexpected(cannot_read("stream did not contain valid UTF-8"));
  auto manifest = read_manifest(text);
  if (!manifest) return unexpected(manifest.error());
  // An id of nothing but white space counts as missing. The trimming is for this test alone; the
  // id is kept as written.
  if (base::trim_white_space(manifest->id).empty()) return unexpected(std::string("pack.json has no id"));

  LoadedPack pack;
  pack.folder = folder;
  // Ids met so far, so that a manifest of very many items stays linear.
  std::unordered_set<std::string_view> seen;
  const auto& instruments = manifest->instruments;
  for (std::size_t i = 0; i < instruments.size(); ++i) {
    // insert answers false in `second` for an id already met. This comes before the instrument's
    // files are opened, so a repeated id is reported ahead of any fault in them.
    if (!seen.insert(instruments[i].id).second) {
      return unexpected(fmt::format("Two instruments have the id \"{}\"", instruments[i].id));
    }
    SfzInstrument sfz;
    std::vector<std::string> includes;
    if (auto r = check_instrument(folder, instruments[i], sfz, includes); !r) return unexpected(r.error());
    // Both lists grow once per instrument, which keeps index i the same in them and in the
    // manifest.
    pack.sfz_instruments.push_back(std::move(sfz));
    pack.includes.push_back(std::move(includes));
  }
  // Tones have ids of their own: one may equal an instrument's id.
  seen.clear();
  const auto& tones = manifest->tones;
  for (std::size_t i = 0; i < tones.size(); ++i) {
    if (!seen.insert(tones[i].id).second) return unexpected(fmt::format("Two tones have the id \"{}\"", tones[i].id));
    if (auto r = check_tone(folder, tones[i]); !r) return unexpected(r.error());
  }
  // Moved only now, because `instruments`, `tones` and the views in `seen` all refer to it.
  pack.manifest = std::move(*manifest);
  return pack;
}

PackRegistry load_packs(const std::optional<std::filesystem::path>& shipped,
                        const std::optional<std::filesystem::path>& user) {
  PackRegistry registry;
  // Shipped packs come first, so when a user pack has the same id, the shipped one stays and the
  // user's is marked broken.
  const std::pair<const std::optional<std::filesystem::path>*, bool> groups[] = {{&shipped, true}, {&user, false}};
  for (const auto& [parent, is_shipped] : groups) {
    if (!*parent) continue;
    std::vector<std::string> names;
    // A folder that cannot be opened simply adds no packs; it is not an error.
    if (DIR* dir = ::opendir((*parent)->c_str())) {
      while (const dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        // Skips "." and ".." along with hidden folders.
        if (name.empty() || name.front() == '.') continue;
        if (is_pack_folder(**parent / name)) names.emplace_back(name);
      }
      ::closedir(dir);
    }
    // Byte order of the names, never the locale's.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      Pack pack;
      pack.folder = **parent / name;
      pack.shipped = is_shipped;
      auto loaded = load_pack_manifest(pack.folder);
      if (!loaded) {
        // Exactly one of `broken` and `contents` is set on each path here.
        pack.broken = loaded.error();
      } else if (registry.find(loaded->manifest.id)) {
        pack.broken = fmt::format("Another pack has the id \"{}\"", loaded->manifest.id);
      } else {
        pack.contents = std::move(*loaded);
      }
      // Added after the search for its id, so a pack is compared only with earlier ones. Broken
      // packs are added too, which keeps their text available.
      registry.packs.push_back(std::move(pack));
    }
  }
  return registry;
}

// Lists the instrument's files relative to the pack: the SFZ file, its includes, then one entry
// for each region. Nothing is merged, so two regions on one sample give its path twice.
base::Expected<std::vector<std::string>, std::string> pack_path_of(std::string_view sfz, std::string_view sfz_folder,
                                                                   const std::vector<std::string>& includes,
                                                                   const std::vector<SfzRegion>& regions) {
  std::vector<std::string> paths;
  // Answers false instead of an error so that each caller below can show the path as it was
  // written.
  auto add = [&](std::string_view base, std::string_view path) {
    auto rel = resolve_pack_path(base, path);
    if (!rel) return false;
    paths.push_back(std::move(*rel));
    return true;
  };
  if (!add("", sfz)) return unexpected(fmt::format("Outside the pack: {}", sfz));
  for (const std::string& include : includes) {
    if (!add(sfz_folder, include)) return unexpected(fmt::format("Outside the pack: {}", include));
  }
  for (const SfzRegion& region : regions) {
    if (!add(sfz_folder, region.sample)) return unexpected(fmt::format("Outside the pack: {}", region.sample));
  }
  return paths;
}

// An index past the end throws std::out_of_range from `at`, unlike load_pack_instruments, which
// answers a text.
base::Expected<std::vector<std::string>, std::string> pack_path_of(const LoadedPack& pack, std::size_t index) {
  const Instrument& inst = pack.manifest.instruments.at(index);
  auto rel = resolve_pack_path("", inst.sfz);
  if (!rel) return unexpected(rel.error());
  // Passes the SFZ path as written, since the other overload resolves it again; only its folder
  // comes from the resolved form.
  return pack_path_of(inst.sfz, parent_folder(*rel), pack.includes.at(index), pack.sfz_instruments.at(index).regions);
}

}  // namespace chordova::packs
