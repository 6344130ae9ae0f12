#include "app/tuner/tuner_control.h"

#include <fstream>
#include <iterator>

#include "base/strict_json.h"

namespace chordova::app::tuner {

SavedInput read_saved_input(const std::optional<std::filesystem::path>& data_folder) {
  if (!data_folder) return {};
  std::ifstream in(*data_folder / "audio-input.json", std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto doc = base::parse_strict_json(text);
  if (!doc || !doc->is_object()) return {};
  auto device = doc->find("device");
  if (device == doc->end() || !device->is_object()) return {};
  auto id = device->find("id");
  auto name = device->find("name");
  if (id == device->end() || name == device->end() || !id->is_string() || !name->is_string()) return {};
  return SavedInput{SavedInput::Device{id->get<std::string>(), name->get<std::string>()}};
}

void record_tuner_session(TunerControl* control) {
  if (!control) return;
  {
    std::lock_guard<std::mutex> l(control->lock);
    if (!control->on) return;
    control->on = false;
  }
  control->wake.notify_all();
}

}  // namespace chordova::app::tuner
