// The output as the interface sees it (AudioOutputJson), the remembered
// choice in audio-output.json, and the one-line description that is logged
// and kept for problem reports.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/playback/json_readers.h"
#include "engine/output_stream.h"

namespace chordova::app::playback {

inline constexpr std::string_view kSavedOutputFile = "audio-output.json";

Json device_json(const engine::DeviceJson& device);
Json device_json(const std::optional<engine::DeviceJson>& device);  // null when absent
// {id, name} with both texts required, refused naming "struct DeviceJson".
Read<engine::DeviceJson> read_device(const Json& value);

// audio-output.json's content; a missing `device` or a null or missing
// `bufferFrames` mean none.
Read<engine::SavedOutput> read_saved_output(std::string_view text);
// Pretty-printed with two-space indentation, `device` then `bufferFrames`.
std::string saved_output_text(const engine::SavedOutput& saved);
// Creates the folder when needed; a failure is ignored.
void save_output(const std::optional<std::filesystem::path>& path, const engine::SavedOutput& saved);
// The saved choice at `path`; none for a missing or unreadable file.
engine::SavedOutput load_saved_output(const std::optional<std::filesystem::path>& path);

// With the output lock held: the devices enumerated afresh, the chosen one,
// and what the stream reports.
Json audio_output_json(const engine::Output& output);

// "{device} · {rate} Hz · buffer {frames}" ("the device's own" when unknown).
std::string describe_output(const engine::OutputInfo& info);

}  // namespace chordova::app::playback
