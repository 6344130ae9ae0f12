// The C interface over our model code: checks a model's text before the
// builder sees it, prepares the processor and keeps every exception inside.
#include "engine/namshim/nam_shim.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/nam/dsp.h"
#include "engine/nam/model.h"

// A model's JSON text is parsed, checked against its own config, built into a processor, run in at
// the model's rate and handed out as an owning handle. The checks recurse through nested models
// and come before the builder, so a wrong size or weight count is refused with a short text.
// Creation runs one at a time under a mutex, after a process-wide switch to the fast tanh.
// Processing then cuts the caller's buffer into pieces and uses the handle's scratch as the input
// copy. The caller keeps the handle until cv_nam_destroy.
struct NamModelHandle {
  std::unique_ptr<chordova::nam::DSP> processor;
  std::vector<float> scratch;
  int max_block = 0;
};

namespace {

using nlohmann::json;
using chordova::nam::read_dimension_value;
using chordova::nam::read_model_dimension;

std::once_flag fast_tanh_once;
std::mutex creation_mutex;

// Counts reach 65536^3 per dilation: wide enough for any file.
using Count = __int128;

// Written by hand because std::to_string has no overload for __int128. Digits come out lowest
// first and go in at the front; a negative value would give an empty text.
std::string decimal(Count v) {
  if (v == 0) return "0";
  std::string out;
  for (; v > 0; v /= 10) out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
  return out;
}

// The weight count a WaveNet's config fixes, or -1 when the shape is one
// this check does not count (a condition model, a head, gated or unusual
// layer arrays).
Count wavenet_weight_count(const json& config) {
  if (const auto inner = config.find("condition_dsp"); inner != config.end() && !inner->is_null()) return -1;
  if (const auto head = config.find("head"); head != config.end() && !head->is_null()) return -1;
  const auto layers = config.find("layers");
  if (layers == config.end() || !layers->is_array()) return -1;
  // Starts at 1 for the single weight outside the layer arrays.
  Count count = 1;
  for (const json& entry : *layers) {
    // Eight of the nine keys are checked by name below. If the ninth is not head_bias, at() throws
    // further down and the model is refused.
    if (!entry.is_object() || entry.size() != 9) return -1;
    for (const char* key : {"input_size", "condition_size", "head_size", "channels", "kernel_size", "dilations",
                            "activation", "gated"}) {
      if (!entry.contains(key)) return -1;
    }
    if (!entry.at("activation").is_string() || !entry.at("dilations").is_array()) return -1;
    if (entry.at("gated").get<bool>()) return -1;
    const Count i = read_model_dimension(entry, "input_size");
    const Count c = read_model_dimension(entry, "condition_size");
    const Count h = read_model_dimension(entry, "head_size");
    const Count channels = read_model_dimension(entry, "channels");
    const Count k = read_model_dimension(entry, "kernel_size");
    // Dilations do not change the count; they are read for the range check alone, which throws.
    for (const json& d : entry.at("dilations")) (void)read_dimension_value(d, "dilation");
    const Count n = static_cast<Count>(entry.at("dilations").size());
    const bool head_bias = entry.at("head_bias").get<bool>();
    // With 2 channels, kernel 3, two dilations, sizes of 1 and a head bias: 2 * (1 + 1 + 2 * (4 *
    // 2 + 1 + 2)) + 1 = 49, and 50 with the starting 1.
    count += channels * (h + i + n * ((k + 1) * channels + c + 2)) + (head_bias ? h : 0);
  }
  return count;
}

Count lstm_weight_count(const json& config) {
  const Count layers = read_model_dimension(config, "num_layers");
  const Count inputs = read_model_dimension(config, "input_size");
  const Count hidden = read_model_dimension(config, "hidden_size");
  const Count outputs = config.contains("out_channels") ? read_model_dimension(config, "out_channels") : 1;
  // Later layers take the hidden values as input, hence 8 * hidden. One layer of 16 with one input
  // gives g = 74, and 1 * 17 + 16 * 74 = 1201 weights.
  const Count g = 4 * inputs + 4 * hidden + 6 + (layers - 1) * (8 * hidden + 6);
  return outputs * (hidden + 1) + hidden * g;
}

void validate_nam_model(const json& model, int depth) {
  // 1
  if (depth >= 9) throw std::runtime_error("models nested too deep");
  // 2
  const auto architecture = model.at("architecture").get<std::string>();
  (void)model.at("version").get<std::string>();
  const json& config = model.at("config");
  const json& weights = model.at("weights");
  if (!config.is_object() || !weights.is_array()) throw std::runtime_error("the model's config or weights cannot be read");
  // 3
  if (const auto rate = model.find("sample_rate"); rate != model.end() && rate->is_number()) {
    const double x = rate->get<double>();
    // Zero and negative rates pass, because they count as unstated and are read as 48000 later.
    if (x > 0 && (x < 8000 || x > 384000)) throw std::runtime_error("the model's sample rate is out of range");
  }
  // 4
  if (architecture == "SlimmableContainer") {
    for (const json& entry : config.at("submodels")) validate_nam_model(entry.at("model"), depth + 1);
  } else if (architecture == "Sequential") {
    for (const json& entry : config.at("models")) validate_nam_model(entry, depth + 1);
  } else if (architecture == "WaveNet") {
    // The count below gives -1 for such a model, so the inner one is checked here on its own.
    if (const auto inner = config.find("condition_dsp"); inner != config.end() && inner->is_object()) {
      validate_nam_model(*inner, depth + 1);
    }
  }
  // 5
  Count expected = -1;
  if (architecture == "LSTM") expected = lstm_weight_count(config);
  else if (architecture == "WaveNet") expected = wavenet_weight_count(config);
  // 6; the containers' own weights are always empty.
  const auto count = static_cast<Count>(weights.size());
  const bool container = architecture == "SlimmableContainer" || architecture == "Sequential";
  // Without an expected count, only an empty list is refused here, and not for containers; the
  // builder judges the rest.
  if ((expected >= 0 && count != expected) || (expected < 0 && count == 0 && !container)) {
    throw std::runtime_error("the model's weights do not fit its config: " + decimal(count) + " of " +
                             (expected >= 0 ? decimal(expected) : std::string("more")));
  }
}

void write_error(char* error, size_t size, const char* text) {
  // A size of 0 must leave here, or size - 1 would wrap to a huge length.
  if (error == nullptr || size == 0) return;
  const size_t n = std::min(size - 1, std::strlen(text));
  std::memcpy(error, text, n);
  error[n] = 0;
}

NamModelHandle* create(const char* text, size_t length, int max_block) {
  json model = json::parse(std::string(text, length));
  validate_nam_model(model, 0);
  auto processor = chordova::nam::get_dsp(model);
  // cv_nam_process hands over one input and one output pointer, so other channel counts cannot
  // run.
  if (!processor || processor->NumInputChannels() != 1 || processor->NumOutputChannels() != 1) {
    throw std::runtime_error("not a mono amp model");
  }
  const double rate = processor->GetExpectedSampleRate();
  processor->ResetAndPrewarm(rate > 0 ? rate : 48000.0, max_block);
  auto handle = std::make_unique<NamModelHandle>();
  handle->processor = std::move(processor);
  // A block of 0 is taken as 1, so that processing still moves on.
  handle->max_block = std::max(max_block, 1);
  // Allocated now so that processing need not allocate.
  handle->scratch.assign(static_cast<std::size_t>(handle->max_block), 0.0f);
  return handle.release();
}

}  // namespace

extern "C" {

NamModelHandle* cv_nam_create(const char* text, size_t length, int max_block, char* error, size_t error_size) {
  try {
    // Should this throw, the flag stays unset and the next creation tries again.
    std::call_once(fast_tanh_once, [] { chordova::nam::activations::Activation::enable_fast_tanh(); });
    std::lock_guard lock(creation_mutex);
    if (text == nullptr && length > 0) throw std::runtime_error("no model text");
    return create(text != nullptr ? text : "", length, max_block);
  } catch (const std::exception& e) {
    write_error(error, error_size, e.what());
  } catch (...) {
    write_error(error, error_size, "unknown error");
  }
  return nullptr;
}

void cv_nam_process(NamModelHandle* handle, float* buffer, int frames) {
  // With a maximum of 4096, 10000 frames go as 4096, 4096 and 1808; 0 or fewer do nothing.
  for (int done = 0; done < frames;) {
    const int n = std::min(handle->max_block, frames - done);
    std::copy_n(buffer + done, n, handle->scratch.data());
    float* in = handle->scratch.data();
    float* out = buffer + done;
    handle->processor->process(&in, &out, n);
    done += n;
  }
}

double cv_nam_expected_rate(const NamModelHandle* handle) {
  const double rate = handle->processor->GetExpectedSampleRate();
  return rate > 0 ? rate : 48000.0;
}

int cv_nam_loudness(const NamModelHandle* handle, double* loudness) {
  // *loudness stays untouched when the answer is 0.
  if (!handle->processor->HasLoudness()) return 0;
  *loudness = handle->processor->GetLoudness();
  return 1;
}

void cv_nam_destroy(NamModelHandle* handle) { delete handle; }

}
