/*
 * Turns the audio output's state into JSON for the interface and into one text line, and keeps the
 * saved output choice in a small JSON file. The parsing functions return the first error they
 * meet, while load_saved_output turns a failed read or parse into an empty choice, so its callers
 * need no error path. The two device_json overloads serve both the saved file and the live state,
 * so a device has the same shape in both.
 */
#include "app/playback/output_state.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "base/file_write.h"

namespace chordova::app::playback {

Json device_json(const engine::DeviceJson& device) {
  Json j = Json::object();
  j["id"] = device.id;
  j["name"] = device.name;
  return j;
}

Json device_json(const std::optional<engine::DeviceJson>& device) {
  return device ? device_json(*device) : Json(nullptr);
}

Read<engine::DeviceJson> read_device(const Json& value) {
  auto record = base::RecordReader::open(value, "struct DeviceJson", {{"id"}, {"name"}});
  if (!record) return base::unexpected(record.error());
  auto id = record->read("id", base::json_string);
  if (!id) return base::unexpected(id.error());
  auto name = record->read("name", base::json_string);
  if (!name) return base::unexpected(name.error());
  return engine::DeviceJson{std::move(*id), std::move(*name)};
}

Read<engine::SavedOutput> read_saved_output(std::string_view text) {
  auto parsed = base::parse_strict_json(text);
  if (!parsed) return base::unexpected(parsed.error());
  // The false marks a key that may be absent, so {} reads as an empty choice. An unknown key is
  // accepted, but a repeated one is refused: {"bufferFrames": 1, "bufferFrames": 2} is an error.
  auto record = base::RecordReader::open(*parsed, "struct SavedOutput", {{"device", false}, {"bufferFrames", false}});
  if (!record) return base::unexpected(record.error());
  engine::SavedOutput saved;
  auto device = record->read_optional("device", read_device);
  if (!device) return base::unexpected(device.error());
  saved.device = std::move(*device);
  auto frames = record->read_optional("bufferFrames", base::json_u32);
  if (!frames) return base::unexpected(frames.error());
  // Absent, null and 0 all end up as 0, which stands for no choice; saved_output_text then writes
  // it back as 0, not null.
  saved.buffer_frames = frames->value_or(0);
  return saved;
}

std::string saved_output_text(const engine::SavedOutput& saved) {
  Json j = Json::object();
  j["device"] = device_json(saved.device);
  j["bufferFrames"] = saved.buffer_frames;
  // With the replace handler, a device name holding invalid UTF-8 is written with replacement
  // characters; the default handler would throw here.
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

void save_output(const std::optional<std::filesystem::path>& path, const engine::SavedOutput& saved) {
  if (!path) return;
  std::error_code ignored;
  // The error_code overload reports failure without throwing. If the folder can't be made, the
  // write below fails too and its result is dropped.
  std::filesystem::create_directories(path->parent_path(), ignored);
  (void)base::write_file_whole(*path, saved_output_text(saved));
}

engine::SavedOutput load_saved_output(const std::optional<std::filesystem::path>& path) {
  if (!path) return {};
  std::ifstream in(*path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  auto saved = read_saved_output(text.str());
  return saved ? *saved : engine::SavedOutput{};
}

Json audio_output_json(const engine::Output& output) {
  const engine::OutputInfo info = engine::output_info(output);
  Json devices = Json::array();
  // Without a layer there is nothing to enumerate, so devices stays an empty array.
  if (output.layer) {
    for (const auto& d : engine::output_device_names(*output.layer)) devices.push_back(device_json(d));
  }
  Json choices = Json::array();
  for (std::uint32_t c : info.buffer_choices) choices.push_back(c);
  Json j = Json::object();
  j["devices"] = std::move(devices);
  j["chosen"] = device_json(output.chosen);
  j["inUse"] = device_json(info.in_use);
  j["missing"] = device_json(info.missing);
  j["sampleRate"] = info.in_use ? info.sample_rate : 0u;
  // Null covers two cases: nothing is playing, or the stream doesn't report its buffer size. The
  // rate and the latency fall back to 0 only when nothing is playing.
  j["bufferFrames"] = info.in_use && info.buffer_frames_known ? Json(info.buffer_frames) : Json(nullptr);
  j["bufferChoices"] = std::move(choices);
  j["latencyMs"] = info.in_use ? info.latency_ms : 0.0;
  return j;
}

std::string describe_output(const engine::OutputInfo& info) {
  // With no device in use the name is empty but the line is still built, giving " · 0 Hz · buffer
  // the device's own" for a default info.
  const std::string name = info.in_use ? info.in_use->name : std::string();
  const std::string frames = info.in_use && info.buffer_frames_known ? std::to_string(info.buffer_frames)
                                                                     : std::string("the device's own");
  return fmt::format("{} \u00b7 {} Hz \u00b7 buffer {}", name, info.sample_rate, frames);
}

}  // namespace chordova::app::playback
