/*
 * Assembles the tuner's state, turns it into JSON, and loads and stores the chosen input.
 * device_json shapes a device both for the interface and for the saved file, so its keys must stay
 * in step with those read_saved_input looks up. A choice of none is written as a null device,
 * which reads back as no choice.
 */
#include "tuner/tuner_state.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "base/file_write.h"

namespace chordova::tuner {

TunerStateJson build_tuner_state(std::string access, std::vector<DeviceJson> devices,
                                 std::optional<DeviceJson> chosen, std::optional<DeviceJson> capture_device,
                                 bool failure_present) {
  TunerStateJson state;
  state.access = std::move(access);
  if (chosen) {
    bool listed = false;
    // Only ids are compared, so a device that changed its name still counts as listed. An empty
    // list makes any chosen device missing.
    for (const DeviceJson& d : devices) listed = listed || d.id == chosen->id;
    if (!listed) state.missing = chosen;
  }
  // The moves come after the loop and after the copy into missing, since both need devices and
  // chosen intact.
  state.devices = std::move(devices);
  state.chosen = std::move(chosen);
  state.heard = std::move(capture_device);
  state.failed = failure_present;
  return state;
}

base::Json device_json(const std::optional<DeviceJson>& device) {
  // No device becomes null rather than a left-out key, so chosen, heard and missing are present in
  // every serialized state.
  if (!device) return nullptr;
  base::Json out = base::Json::object();
  out["id"] = device->id;
  out["name"] = device->name;
  return out;
}

base::Json serialize_tuner_state(const TunerStateJson& state) {
  base::Json out = base::Json::object();
  out["access"] = state.access;
  base::Json devices = base::Json::array();
  for (const DeviceJson& d : state.devices) devices.push_back(device_json(d));
  out["devices"] = std::move(devices);
  out["chosen"] = device_json(state.chosen);
  out["heard"] = device_json(state.heard);
  out["missing"] = device_json(state.missing);
  out["failed"] = state.failed;
  return out;
}

namespace {

// The whole file, or none when it does not read (missing, a folder, ...).
std::optional<std::string> read_whole(const std::filesystem::path& path) {
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // The iterators read the stream buffer directly, so an exception thrown by the buffer reaches
    // the catch below instead of only setting a stream flag.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<DeviceJson> read_saved_input(const std::filesystem::path& path) {
  const std::optional<std::string> text = read_whole(path);
  if (!text) return std::nullopt;
  auto doc = base::parse_strict_json(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto device = doc->find("device");
  // This is also the way out for a saved null device, not just for a damaged file.
  if (device == doc->end() || !device->is_object()) return std::nullopt;
  auto id = device->find("id");
  auto name = device->find("name");
  if (id == device->end() || name == device->end() || !id->is_string() || !name->is_string()) return std::nullopt;
  return DeviceJson{id->get<std::string>(), name->get<std::string>()};
}

std::string saved_input_text(const std::optional<DeviceJson>& device) {
  base::Json doc = base::Json::object();
  doc["device"] = device_json(device);
  // The replace handler puts a replacement character where a string is not valid UTF-8. The
  // default handler would throw on such a device name.
  return doc.dump(2, ' ', false, base::Json::error_handler_t::replace);
}

bool write_saved_input(const std::filesystem::path& path, const std::optional<DeviceJson>& device) {
  std::error_code ec;
  // A bare file name has no parent folder to make. A folder that already exists is not an error.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return false;
  // A result that tests true from write_file_whole means failure, hence the negation.
  return !base::write_file_whole(path, saved_input_text(device));
}

}  // namespace chordova::tuner
