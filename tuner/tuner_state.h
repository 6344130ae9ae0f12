// What the tuner tells the interface ("tuner-state") and what it keeps on
// disk (audio-input.json): the device records and their JSON forms.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/strict_json.h"

namespace chordova::tuner {

inline constexpr std::string_view kLogTarget = "chordova_lib::tuner";
inline constexpr std::string_view kSavedInputFile = "audio-input.json";

struct DeviceJson {
  std::string id;
  std::string name;
  bool operator==(const DeviceJson&) const = default;
};

struct TunerStateJson {
  std::string access;  // "undecided", "allowed" or "denied"
  std::vector<DeviceJson> devices;
  std::optional<DeviceJson> chosen;
  std::optional<DeviceJson> heard;
  std::optional<DeviceJson> missing;
  bool failed = false;
  bool operator==(const TunerStateJson&) const = default;
};

// `missing` is the chosen input when no listed device has its id.
TunerStateJson build_tuner_state(std::string access, std::vector<DeviceJson> devices,
                                 std::optional<DeviceJson> chosen, std::optional<DeviceJson> capture_device,
                                 bool failure_present);

base::Json device_json(const std::optional<DeviceJson>& device);
base::Json serialize_tuner_state(const TunerStateJson& state);

// The chosen input of audio-input.json; a missing, unreadable or malformed
// file is no choice.
std::optional<DeviceJson> read_saved_input(const std::filesystem::path& path);
// {"device": …} pretty-printed with two-space indentation.
std::string saved_input_text(const std::optional<DeviceJson>& device);
// Makes the folder when missing and writes the file whole; false on failure.
bool write_saved_input(const std::filesystem::path& path, const std::optional<DeviceJson>& device);

}  // namespace chordova::tuner
