/*
 * Describes the computer for a problem report from the files Linux keeps under /proc, /sys and
 * /etc. The work has two stages: profiler_answer gathers the facts into JSON laid out like the
 * macOS system profiler's answer, and describe_computer picks the listed fields from it, renames
 * them and cleans their text. The reading helpers treat an unreadable file as empty, so a missing
 * fact usually just leaves its key out. Paths are built from a given root, which lets a folder of
 * prepared files stand in for the machine.
 */
#include "app/reports/computer.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>

#include "app/machine_facts.h"
#include "app/usage/words.h"
#include "base/text.h"

namespace chordova::app::reports {
namespace {

using base::Json;
namespace fs = std::filesystem;

// Each row gives the key in the gathered answer and the name it gets in the report. The tables are
// also the filter: a fact without a row here does not reach the report, so a new one needs both a
// reader and a row.
const std::vector<FieldRow> kHardware = {{"machine_name", "name"},          {"machine_model", "model"},
                                         {"chip_type", "chip"},             {"number_processors", "cores"},
                                         {"physical_memory", "memory"},     {"os_loader_version", "firmware"}};
const std::vector<FieldRow> kSoftware = {
    {"os_version", "version"}, {"kernel_version", "kernel"}, {"boot_mode", "bootMode"}};
const std::vector<FieldRow> kGraphics = {
    {"sppci_model", "gpu"}, {"sppci_cores", "cores"}, {"spdisplays_mtlgpufamilysupport", "metal"}};
// Applied to each screen nested under a display, while the table above covers the graphics card
// itself.
const std::vector<FieldRow> kScreen = {{"_name", "name"},
                                       {"_spdisplays_resolution", "resolution"},
                                       {"_spdisplays_pixels", "pixels"},
                                       {"spdisplays_connection_type", "connection"},
                                       {"spdisplays_display_type", "type"},
                                       {"spdisplays_main", "main"},
                                       {"spdisplays_mirror", "mirror"}};
const std::vector<FieldRow> kAudio = {{"_name", "name"},
                                      {"coreaudio_device_manufacturer", "maker"},
                                      {"coreaudio_device_input", "inputs"},
                                      {"coreaudio_device_output", "outputs"},
                                      {"coreaudio_device_srate", "rate"},
                                      {"coreaudio_device_transport", "transport"},
                                      {"coreaudio_default_audio_input_device", "defaultInput"},
                                      {"coreaudio_default_audio_output_device", "defaultOutput"},
                                      {"coreaudio_default_audio_system_device", "defaultSystem"}};

// A value that is not an object counts as having no members, so callers can look things up without
// checking the shape first. The pointer refers into the given value and lasts only as long as it
// does.
const Json* member(const Json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// Gives null for a missing key, a value that is not a list and an empty list alike;
// describe_computer turns that into a null or empty part.
const Json* first_of(const Json& answer, const char* key) {
  const Json* list = member(answer, key);
  if (!list || !list->is_array() || list->empty()) return nullptr;
  return &(*list)[0];
}

// A small system file, trimmed; empty when it cannot be read.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  // Files under /proc report no useful size, so a fixed buffer of 65536 bytes is read and then cut
  // to what arrived.
  std::string text(1 << 16, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  // The lossy decoding comes first because the text ends up in JSON, which must be valid UTF-8.
  // The result is copied into a string of its own before the decoded text goes away.
  return std::string(base::trim_white_space(base::decode_utf8_lossy(text)));
}

// There is at least one line in the result, even for empty text, so callers may use front() on it.
// Text that ends in a newline gives an empty last line: "a\n" becomes "a" and "".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The value of "key: value" or KEY=value lines; empty when none.
std::string keyed(const std::string& text, std::string_view key, char separator) {
  // The first line with the key wins, so for a file that repeats a block for each processor the
  // value comes from the first block.
  for (const std::string& line : lines_of(text)) {
    // The line is split at the first separator, so the value may contain further ones. Both sides
    // are trimmed, which removes the tabs that /proc/cpuinfo puts before its colons.
    const std::size_t at = line.find(separator);
    if (at == std::string::npos) continue;
    if (base::trim_white_space(std::string_view(line).substr(0, at)) != key) continue;
    std::string value(base::trim_white_space(std::string_view(line).substr(at + 1)));
    // Quotes are removed only from KEY=value lines and only as a matching pair: "Name" in quotes
    // becomes Name, while a single quote mark on its own stays. Escapes inside the quotes are left
    // as they are.
    if (separator == '=' && value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return {};
}

// Leaving out empty values means a key that is present carries real text.
void put_text(Json& object, const char* key, const std::string& value) {
  if (!value.empty()) object[key] = value;
}

// The keys are the ones kHardware looks for. If no file can be read the object stays empty, and
// profiler_answer turns that into an empty list.
Json hardware(const fs::path& root) {
  const fs::path dmi = root / "sys/class/dmi/id";
  Json j = Json::object();
  std::string name = read_text(dmi / "product_name");
  // The family name stands in when the product name is empty or can't be read.
  if (name.empty()) name = read_text(dmi / "product_family");
  put_text(j, "machine_name", name);
  put_text(j, "machine_model", read_text(dmi / "board_name"));
  const std::string cpuinfo = read_text(root / "proc/cpuinfo");
  put_text(j, "chip_type", keyed(cpuinfo, "model name", ':'));
  std::size_t processors = 0;
  for (const std::string& line : lines_of(cpuinfo))
    if (line.starts_with("processor") && line.find(':') != std::string::npos) ++processors;
  if (processors > 0) j["number_processors"] = processors;
  const std::string kilobytes = keyed(read_text(root / "proc/meminfo"), "MemTotal", ':');
  // The size is given in kB and passed on in bytes: "16384000 kB" becomes 16777216000.
  if (kilobytes.ends_with(" kB")) {
    const std::string digits = kilobytes.substr(0, kilobytes.size() - 3);
    // Digits only, and at most 15 of them, so stoull can't throw and the product with 1024 stays
    // within 64 bits.
    if (!digits.empty() && digits.size() < 16 && digits.find_first_not_of("0123456789") == std::string::npos)
      j["physical_memory"] = memory_fact(std::to_string(std::stoull(digits) * 1024));
  }
  put_text(j, "os_loader_version", read_text(dmi / "bios_version"));
  return j;
}

Json software(const fs::path& root) {
  Json j = Json::object();
  std::string os_release = read_text(root / "etc/os-release");
  // The second path is the usual fallback for systems without the file under /etc.
  if (os_release.empty()) os_release = read_text(root / "usr/lib/os-release");
  put_text(j, "os_version", keyed(os_release, "PRETTY_NAME", '='));
  const std::string type = read_text(root / "proc/sys/kernel/ostype");
  const std::string release = read_text(root / "proc/sys/kernel/osrelease");
  // A type without a release gives no kernel entry, while a release without a type is put after
  // "Linux".
  if (!release.empty()) j["kernel_version"] = (type.empty() ? std::string("Linux") : type) + " " + release;
  std::error_code error;
  // The folder exists when the system was started through EFI. The error code keeps a failed check
  // from throwing, and such a failure gives "BIOS" like an absent folder. This key is set in any
  // case, so the software object is not empty.
  j["boot_mode"] = fs::is_directory(root / "sys/firmware/efi", error) ? "UEFI" : "BIOS";
  return j;
}

// The order of a directory listing is unspecified, so sorting keeps the report's lists stable
// between runs. The order is by text, which puts card10 before card2. A folder that can't be
// opened gives an empty list.
std::vector<fs::path> sorted_entries(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) out.push_back(it->path());
  std::sort(out.begin(), out.end());
  return out;
}

bool is_card_name(const std::string& name) {
  // At least one digit and nothing else must follow "card": card0 passes, while card, card0-eDP-1
  // and renderD128 do not.
  return name.size() > 4 && name.starts_with("card") && name.find_first_not_of("0123456789", 4) == std::string::npos;
}

// Cards and their connectors sit side by side in one folder and are tied together by name alone,
// so the same entries are walked once for the cards and again for each card's connectors.
Json displays(const fs::path& root) {
  const fs::path drm = root / "sys/class/drm";
  const std::vector<fs::path> entries = sorted_entries(drm);
  Json list = Json::array();
  for (const fs::path& card : entries) {
    const std::string name = card.filename().string();
    if (!is_card_name(name)) continue;
    Json gpu = Json::object();
    put_text(gpu, "sppci_model", keyed(read_text(card / "device/uevent"), "DRIVER", '='));
    Json screens = Json::array();
    for (const fs::path& connector : entries) {
      const std::string connector_name = connector.filename().string();
      // The dash is part of the match, so card1 does not claim the connectors of card10.
      if (!connector_name.starts_with(name + "-")) continue;
      // Connectors without a screen are listed by the system too and are skipped here.
      if (read_text(connector / "status") != "connected") continue;
      const std::string port = connector_name.substr(name.size() + 1);
      Json screen = Json::object();
      screen["_name"] = port;
      // The first mode listed is taken as the screen's size, so "1920x1080" becomes "1920 x 1080".
      // An empty or unreadable list gives an empty line without an x, and the size is left out.
      const std::string mode = lines_of(read_text(connector / "modes")).front();
      if (const std::size_t x = mode.find('x'); x != std::string::npos)
        screen["_spdisplays_pixels"] = mode.substr(0, x) + " x " + mode.substr(x + 1);
      std::string kind = port;
      // Trailing digits and dashes number the port and are removed to get its kind: HDMI-A-1
      // becomes HDMI-A and eDP-1 becomes eDP.
      while (!kind.empty() && (std::isdigit(static_cast<unsigned char>(kind.back())) || kind.back() == '-'))
        kind.pop_back();
      put_text(screen, "spdisplays_connection_type", kind);
      // These three kinds are connections for panels inside the machine; for other kinds the key
      // is left out.
      if (kind == "eDP" || kind == "LVDS" || kind == "DSI") screen["spdisplays_display_type"] = "built-in";
      screens.push_back(std::move(screen));
    }
    // The list is set even when no screen is connected, so such a card still appears in the
    // report.
    gpu["spdisplays_ndrvs"] = std::move(screens);
    list.push_back(std::move(gpu));
  }
  return list;
}

// /proc/asound/cards: " 0 [PCH            ]: HDA-Intel - HDA Intel PCH", then a line of detail.
Json sound_cards(const fs::path& root) {
  const fs::path asound = root / "proc/asound";
  Json items = Json::array();
  for (const std::string& line : lines_of(read_text(asound / "cards"))) {
    const std::string_view trimmed = base::trim_white_space(line);
    // The bracket separates the card's number from its short name. Lines without one, such as most
    // lines of detail, are skipped, and the check for digits below turns away other text with a
    // bracket in it.
    const std::size_t bracket = trimmed.find(" [");
    if (trimmed.empty() || bracket == std::string_view::npos) continue;
    const std::string number(trimmed.substr(0, bracket));
    if (number.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::size_t colon = trimmed.find("]: ");
    if (colon == std::string_view::npos) continue;
    const std::string_view rest = trimmed.substr(colon + 3);
    // In the sample line the driver "HDA-Intel" stands before the dash and the name "HDA Intel
    // PCH" after it. Without a dash the whole rest is the name and no maker is given.
    const std::size_t dash = rest.find(" - ");
    Json card = Json::object();
    card["_name"] = std::string(dash == std::string_view::npos ? rest : rest.substr(dash + 3));
    if (dash != std::string_view::npos) card["coreaudio_device_manufacturer"] = std::string(rest.substr(0, dash));
    int inputs = 0, outputs = 0;
    for (const fs::path& entry : sorted_entries(asound / ("card" + number))) {
      const std::string n = entry.filename().string();
      if (!n.starts_with("pcm")) continue;
      // The last letter of a PCM entry gives its direction, as in pcm0c for capture and pcm0p for
      // playback. These are counts of PCM devices, not of channels.
      if (n.ends_with("c")) ++inputs;
      if (n.ends_with("p")) ++outputs;
    }
    card["coreaudio_device_input"] = inputs;
    card["coreaudio_device_output"] = outputs;
    std::error_code error;
    // USB sound cards have a usbid file in their folder; a card without one, or one whose check
    // fails, is listed as built-in.
    card["coreaudio_device_transport"] =
        fs::exists(asound / ("card" + number) / "usbid", error) ? "usb" : "built-in";
    items.push_back(std::move(card));
  }
  Json audio = Json::array();
  // The cards are wrapped in a single element with an _items list because describe_computer looks
  // for them there.
  audio.push_back({{"_items", std::move(items)}});
  return audio;
}

}  // namespace

// Copies the fields named in the table and leaves out those the object lacks, so an object without
// any of them gives an empty one.
Json pick_fields(const Json& object, const std::vector<FieldRow>& table, const std::vector<std::string>& words) {
  Json out = Json::object();
  for (const FieldRow& row : table) {
    const Json* found = member(object, row.from);
    if (!found) continue;
    // Text goes through the word filter before it enters the report; numbers and other values are
    // copied unchanged.
    out[row.to] = found->is_string() ? Json(usage::redact_words(found->get_ref<const std::string&>(), words)) : *found;
  }
  return out;
}

// The nested screens need a table of their own and are added after the card's fields. The list is
// present even when the element has none.
Json describe_display(const Json& element, const std::vector<std::string>& words) {
  Json out = pick_fields(element, kGraphics, words);
  Json screens = Json::array();
  if (const Json* list = member(element, "spdisplays_ndrvs"); list && list->is_array())
    for (const Json& screen : *list) screens.push_back(pick_fields(screen, kScreen, words));
  out["screens"] = std::move(screens);
  return out;
}

// The parts of the result are fixed: mac and macos are null when their section is missing, and
// displays and audio are then empty lists. A reader of the report can rely on the four keys.
Json describe_computer(const Json& answer, const std::vector<std::string>& words) {
  Json out = Json::object();
  const Json* hw = first_of(answer, "SPHardwareDataType");
  out["mac"] = hw ? pick_fields(*hw, kHardware, words) : Json(nullptr);
  const Json* sw = first_of(answer, "SPSoftwareDataType");
  out["macos"] = sw ? pick_fields(*sw, kSoftware, words) : Json(nullptr);
  Json list = Json::array();
  if (const Json* graphics = member(answer, "SPDisplaysDataType"); graphics && graphics->is_array())
    for (const Json& element : *graphics) list.push_back(describe_display(element, words));
  out["displays"] = std::move(list);
  Json audio = Json::array();
  // Only the first audio section is used, which is where sound_cards puts all its devices.
  if (const Json* first = first_of(answer, "SPAudioDataType"))
    if (const Json* items = member(*first, "_items"); items && items->is_array())
      for (const Json& device : *items) audio.push_back(pick_fields(device, kAudio, words));
  out["audio"] = std::move(audio);
  return out;
}

Json profiler_answer(const fs::path& root) {
  Json answer = Json::object();
  Json hw = hardware(root);
  // An empty list, unlike a list holding an empty object, makes the mac part null.
  answer["SPHardwareDataType"] = hw.empty() ? Json::array() : Json::array({std::move(hw)});
  answer["SPSoftwareDataType"] = Json::array({software(root)});
  answer["SPDisplaysDataType"] = displays(root);
  answer["SPAudioDataType"] = sound_cards(root);
  return answer;
}

// The root governs the description alone; the words to be removed are gathered without it. They
// have to be ready before the description, which is cleaned with them, and are returned too so the
// caller can clean other text with the same list.
ComputerFacts run_system_profiler(const fs::path& root) {
  ComputerFacts facts;
  facts.words = usage::machine_facts();
  facts.description = describe_computer(profiler_answer(root), facts.words);
  return facts;
}

}  // namespace chordova::app::reports
