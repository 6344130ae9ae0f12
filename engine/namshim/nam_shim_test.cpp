// The shim as the tone chain uses it: fast mode against the reference
// outputs, the example models, and every refusal with its text.
#include "engine/namshim/nam_shim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/test_temp_folder.h"
#include "engine/nam/dense.h"
#include "engine/nam/test_data.h"
#include "testing/rt_guard.h"

namespace {

using chordova::base::read_whole_file;
using chordova::nam::testing::kNamData;
using chordova::nam::testing::read_f32;
using nlohmann::json;

// The mono 24-bit PCM of the example input.
std::vector<float> read_pcm24(const std::string& path) {
  const std::string b = read_whole_file(path);
  std::vector<float> out;
  // Steps over the 12-byte file header, then from chunk to chunk: 4 bytes of name, 4 of size, then
  // the content. Without a "data" chunk the result is empty.
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::string id = b.substr(at, 4);
    std::uint32_t size = 0;
    // Copies the bytes as they stand, which is right on a little-endian processor, as the file
    // stores sizes low byte first.
    std::memcpy(&size, b.data() + at + 4, 4);
    if (id == "data") {
      // Ends at the chunk's end or the file's end, whichever comes first, so a size larger than
      // the file reads nothing outside it and a part sample is dropped.
      for (std::size_t i = at + 8; i + 3 <= at + 8 + size && i + 3 <= b.size(); i += 3) {
        const auto u = static_cast<std::uint32_t>(static_cast<unsigned char>(b[i])) |
                       static_cast<std::uint32_t>(static_cast<unsigned char>(b[i + 1])) << 8 |
                       static_cast<std::uint32_t>(static_cast<unsigned char>(b[i + 2])) << 16;
        // Shifting up by 8 puts the sample's sign bit in bit 31, and shifting back down spreads
        // it. The bytes FF FF FF become -1 and not 16777215, then -1 / 8388608; the result lies in
        // [-1, 1).
        out.push_back(static_cast<float>(static_cast<std::int32_t>(u << 8) >> 8) / 8388608.0f);
      }
      break;
    }
    // Chunks are padded to an even length without the pad being counted in their size: a chunk of
    // 5 bytes moves on by 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  return out;
}

// Ties the handle to the scope, so that a failed ASSERT, which returns from the test early, still
// frees the model. After a refusal the handle is null, which cv_nam_destroy accepts.
struct Created {
  NamModelHandle* handle = nullptr;
  std::string error;
  ~Created() { cv_nam_destroy(handle); }
};

Created create(const std::string& text, int max_block = 4096, size_t error_size = 512) {
  Created c;
  // Filled with '#' so that an error text can match only if the shim wrote both the text and its
  // terminating zero.
  std::vector<char> error(error_size + 1, '#');
  // An error_size of 0 also passes a null pointer; c.error then stays empty even after a refusal.
  c.handle = cv_nam_create(text.data(), text.size(), max_block, error_size > 0 ? error.data() : nullptr, error_size);
  if (c.handle == nullptr && error_size > 0) c.error = error.data();
  return c;
}

struct Reference {
  const char* model;
  bool uses_tanh;  // so that its fast and exact outputs differ
};

// The names are file names too: each gives a model file and, joined with a signal's name, its fast
// and exact outputs. A new entry needs these for every signal in kSignals. "linear" has no tanh,
// so its two outputs cannot be told apart.
const Reference kReferences[] = {
    {"lstm_1x16", true}, {"lstm_2x8", true}, {"wavenet_standard", true},
    {"wavenet_small", true}, {"wavenet_gated", true}, {"wavenet_condition_dsp", true},
    {"convnet", true}, {"linear", false}, {"slimmable_container", true},
};
// Fast output against the fast reference: float rounding apart (about 1e-6),
// far inside the 1e-3 and more that the fast tanh moves each model.
constexpr double kAgreement = 1e-5;
const char* const kSignals[] = {"pluck_A2_m18dB", "pluck_A2_m9dB", "pluck_A2_m3dB", "sweep_40_4k_m12dB"};

// On the SSE2 products and on the AVX2 ones (the same where the processor
// has no AVX2).
class ReferenceModel : public ::testing::TestWithParam<std::tuple<Reference, bool>> {
 protected:
  // The switch is static and outlives the test. Restoring it here rather than at the end of the
  // test body also covers a body left early by a failed ASSERT.
  void TearDown() override { chordova::nam::Dense::use_wide(true); }
};

// Blocks of 64 at a maximum of 64, and the whole second at once with a
// maximum of 4096 (pieces of 4096 and a shorter last one).
TEST_P(ReferenceModel, FastOutputsMatchTheFastReference) {
  const Reference ref = std::get<0>(GetParam());
  // Set before the model is built and left alone until the body ends, so building and processing
  // see the same choice.
  chordova::nam::Dense::use_wide(std::get<1>(GetParam()));
  const std::string text = chordova::nam::testing::reference_model(std::string(ref.model) + ".nam");
  for (const char* signal : kSignals) {
    const auto input = read_f32(kNamData + "reference/signals/" + signal + ".f32");
    const auto expected = read_f32(kNamData + "reference/outputs/" + ref.model + "__" + signal + "__fast.f32");
    const auto exact = read_f32(kNamData + "reference/outputs/" + ref.model + "__" + signal + "__exact.f32");
    // The loops below index both references by the buffer's positions, so a length that differs
    // must stop the test here.
    ASSERT_EQ(expected.size(), input.size());
    ASSERT_EQ(exact.size(), input.size());
    for (int block : {64, 4096}) {
      // A new model for each block size, since a used one would carry the history of the previous
      // run into this one.
      Created model = create(text, block);
      ASSERT_NE(model.handle, nullptr) << model.error;
      std::vector<float> buffer = input;
      // At 64 a call is a single piece. At 4096 the whole signal goes in as one call, and
      // cv_nam_process has to do the cutting.
      const int call = block == 64 ? 64 : static_cast<int>(buffer.size());
      chordova::testing::reset_rt_violations();
      {
        // The scope closes before the EXPECT below and opens after the model and the buffer are
        // made, so their allocations do not count as the processing's.
        chordova::testing::RealtimeScope rt;
        for (std::size_t at = 0; at < buffer.size(); at += static_cast<std::size_t>(call)) {
          cv_nam_process(model.handle, buffer.data() + at, std::min<int>(call, static_cast<int>(buffer.size() - at)));
        }
      }
      EXPECT_TRUE(chordova::testing::rt_clean()) << "processing allocates or locks";
      double worst = 0;
      for (std::size_t i = 0; i < buffer.size(); ++i) worst = std::max(worst, std::fabs(double{buffer[i]} - expected[i]));
      EXPECT_LE(worst, kAgreement) << signal << " block " << block;
      // And the fast mode is really on: the exact outputs lie farther off.
      double from_exact = 0;
      for (std::size_t i = 0; i < buffer.size(); ++i) from_exact = std::max(from_exact, std::fabs(double{buffer[i]} - exact[i]));
      if (ref.uses_tanh) {
        // A model that ran the exact tanh would lie within rounding of the exact outputs; more
        // than 1e-4 away shows that it did not. Models without tanh are left out, as they would
        // fail this while being right.
        EXPECT_GT(from_exact, 10 * kAgreement) << signal << " block " << block;
      }
    }
  }
}

// Nine models times two settings make 18 tests.
INSTANTIATE_TEST_SUITE_P(Models, ReferenceModel, ::testing::Combine(::testing::ValuesIn(kReferences), ::testing::Bool()),
                         [](const auto& info) {
                           // Test names must be unique and made of letters, digits and
                           // underscores, hence endings such as lstm_1x16_wide.
                           return std::string(std::get<0>(info.param).model) + (std::get<1>(info.param) ? "_wide" : "_sse2");
                         });

// Fast-mode LSTMs of sizes the reference models do not have (a part-filled
// register, blocks past those kept in registers) against the same cells
// computed plainly in double with the same tanh approximation.
TEST(FastLstm, OddHiddenSizesMatchAPlainForwardPass) {
  // This test calls get_dsp directly and so misses the switch that cv_nam_create makes. Without
  // this line it would depend on an earlier test having created a model through the shim.
  chordova::nam::activations::Activation::enable_fast_tanh();
  struct Case {
    int layers, hidden;
  };
  // In registers of 8, 3 fills part of one, 12 and 20 leave a half, 17 leaves a single value and
  // 40 fills five. In registers of 4, only 3 and 17 leave a remainder.
  for (const Case c : {Case{1, 3}, Case{2, 12}, Case{1, 20}, Case{2, 17}, Case{1, 40}}) {
    // The seed comes from the sizes, 217 for 2 layers of 17, so each case has its own weights and
    // repeats them on every run.
    const json model = chordova::nam::testing::random_lstm(c.layers, c.hidden, static_cast<unsigned>(c.layers * 100 + c.hidden));
    const auto input = chordova::nam::testing::sweep(3000);
    // Computed once per case, since the plain pass is the common yardstick for both product
    // settings.
    const auto expected = chordova::nam::testing::plain_lstm(model, input, 24000, true);
    for (bool wide : {false, true}) {
      chordova::nam::Dense::use_wide(wide);
      auto dsp = chordova::nam::get_dsp(model);
      const auto got = chordova::nam::testing::run(*dsp, input, 64);
      double worst = 0;
      for (std::size_t n = 0; n < got.size(); ++n) worst = std::max(worst, std::fabs(got[n] - expected[n]));
      EXPECT_LE(worst, kAgreement) << c.layers << "x" << c.hidden << (wide ? " wide" : " sse2");
    }
  }
  // The checks above are EXPECTs, which do not return, so a mismatch still reaches this line.
  chordova::nam::Dense::use_wide(true);
}

TEST(ExampleModels, BuildAndTurnTheInputIntoFiniteSound) {
  struct Case {
    const char* file;
    double rate;
    bool loud;
  };
  const Case cases[] = {
      {"wavenet_a1_standard", 48000.0, false},  // states no rate
      {"slimmable_wavenet", 48000.0, false},    // a layer array with a tenth key
      {"slimmable_container", 48000.0, true},   {"wavenet_condition_dsp", 48000.0, true},
      {"lstm", 48000.0, true},                  {"wavenet", 48000.0, true},
  };
  const auto input = read_pcm24(kNamData + "input.wav");
  // More than a second at 48000. It also catches a file in which read_pcm24 found no samples,
  // where the loop over the output would check nothing.
  ASSERT_GT(input.size(), 48000u);
  for (const Case& c : cases) {
    Created model = create(read_whole_file(kNamData + c.file + ".nam"));
    ASSERT_NE(model.handle, nullptr) << c.file << ": " << model.error;
    // Exact comparison is fine: the rate is either handed through as stated or the constant 48000.
    // For the first case it is the fallback that is tested.
    EXPECT_EQ(cv_nam_expected_rate(model.handle), c.rate) << c.file;
    double loudness = 0;
    EXPECT_EQ(cv_nam_loudness(model.handle, &loudness), c.loud ? 1 : 0) << c.file;
    std::vector<float> buffer = input;
    // One call for the whole input; with create's default maximum of 4096 the shim cuts it up.
    cv_nam_process(model.handle, buffer.data(), static_cast<int>(buffer.size()));
    double energy = 0;
    for (float v : buffer) {
      ASSERT_TRUE(std::isfinite(v)) << c.file;
      // Summed in double. Finite samples alone would also pass for a silent output, so the energy
      // must come out above 0.
      energy += double{v} * v;
    }
    EXPECT_GT(energy, 0.0) << c.file;
  }
}

// Models made here: the smallest of each shape a refusal needs.
json linear(int taps = 2) {
  // The weight list is as long as `taps`, which fits the receptive field when there is no bias.
  // The shim has no count of its own for Linear and asks only that the list is not empty.
  return {{"version", "0.5.4"}, {"architecture", "Linear"}, {"config", {{"receptive_field", taps}, {"bias", false}}},
          {"weights", std::vector<float>(static_cast<std::size_t>(taps), 0.5f)}};
}

// The weight count is given apart from the config so that a case can miss the right one on
// purpose, as 1200 does where 1201 fit.
json lstm(json config, std::size_t weights) {
  return {{"version", "0.5.4"}, {"architecture", "LSTM"}, {"config", config}, {"weights", std::vector<float>(weights, 0.0f)}};
}

json nested(int depth) {
  // The innermost level is a plain model and each further one wraps it in a Sequential. Validation
  // starts at depth 0, so nested(9) reaches 8 and passes, while nested(10) reaches 9 and is
  // refused.
  if (depth == 1) return linear();
  return {{"version", "0.5.4"}, {"architecture", "Sequential"}, {"config", {{"models", {nested(depth - 1)}}}},
          {"weights", json::array()}};
}

// One layer array of `channels`, kernel 3, with `extra` weights more than it needs.
json wavenet(int channels, const std::vector<int>& dilations, bool gated, int extra, const char* activation = "Tanh") {
  // Gating doubles the outputs of the dilated convolution and of the condition's weights, but not
  // the layer's channels.
  const int z = gated ? 2 * channels : channels;
  // For 2 channels: 12 + 2 + 2 + 4 + 2 = 22 plain, and with z = 4, 24 + 4 + 4 + 4 + 2 = 38 gated.
  // Two dilations then make 2 + 44 + 4 = 50 or 2 + 76 + 4 = 82 weights, the totals named in the
  // refusals below.
  const int per_layer = z * channels * 3 + z + z + channels * channels + channels;
  const int count = channels + static_cast<int>(dilations.size()) * per_layer + channels + 1 + 1 + extra;
  // Exactly the nine keys that the shim's count asks for. A tenth would make it give up counting
  // and leave the check to the builder, as it does for the gated ones.
  json layer = {{"input_size", 1}, {"condition_size", 1}, {"head_size", 1}, {"channels", channels},
                {"kernel_size", 3}, {"dilations", dilations}, {"activation", activation}, {"gated", gated},
                {"head_bias", true}};
  return {{"version", "0.5.4"}, {"architecture", "WaveNet"},
          {"config", {{"layers", json::array({layer})}, {"head", nullptr}, {"head_scale", 1.0}}},
          {"weights", std::vector<float>(static_cast<std::size_t>(count), 0.01f)}};
}

json with(json model, const std::string& key, json value) {
  // The model is a copy, so the caller's stays as it was and calls can be nested to change several
  // keys.
  model[key] = std::move(value);
  return model;
}

TEST(Creation, RefusesWithTheReason) {
  // Fits 1201 weights: 17 for the output and 16 * 74 for the cell.
  const json lstm16 = {{"num_layers", 1}, {"input_size", 1}, {"hidden_size", 16}};
  json convnet = {{"version", "0.5.4"}, {"architecture", "ConvNet"},
                  {"config", {{"channels", 2}, {"dilations", {1, 2}}, {"batchnorm", false}, {"activation", "Tanh"}}},
                  {"weights", json::array()}};
  // The head is an object without out_channels. Being present, it keeps the shim from counting the
  // weights, so the refusal comes from reading the missing key.
  json wavenet_head = {{"version", "0.5.4"}, {"architecture", "WaveNet"},
                       {"config", {{"layers", json::array({{{"input_size", 1}, {"condition_size", 1}, {"head_size", 1},
                                                            {"channels", 1}, {"kernel_size", 1}, {"dilations", {1}},
                                                            {"activation", "Tanh"}, {"gated", false}, {"head_bias", false}}})},
                                   {"head", {{"channels", 1}}}, {"head_scale", 1.0}}},
                       {"weights", std::vector<float>(6, 0.1f)}};
  struct Case {
    const char* name;
    std::string text;
    size_t error_size;
    const char* error;  // null: the model is made
  };
  // The texts are compared whole, so those of the JSON library tie this table to its wording. Some
  // cases depend on the order of the checks: "hidden 0" has a wrong count too, but the range is
  // read first. A hidden size of 16.9 is read as 16 and fits 1201 weights. "history too long" has
  // a fitting count, so it passes validation and is refused after it. The 8-byte buffer leaves
  // room for 7 characters and the zero.
  const Case cases[] = {
      {"nine deep", nested(9).dump(), 512, nullptr},
      {"ten deep", nested(10).dump(), 512, "models nested too deep"},
      {"rate 22050", with(linear(), "sample_rate", 22050).dump(), 512, nullptr},
      {"rate 0", with(linear(), "sample_rate", 0).dump(), 512, nullptr},
      {"rate 4000", with(linear(), "sample_rate", 4000).dump(), 512, "the model's sample rate is out of range"},
      {"rate 400000", with(linear(), "sample_rate", 400000).dump(), 512, "the model's sample rate is out of range"},
      {"LSTM 1201", lstm(lstm16, 1201).dump(), 512, nullptr},
      {"LSTM 1200", lstm(lstm16, 1200).dump(), 512, "the model's weights do not fit its config: 1200 of 1201"},
      {"hidden 0", lstm(with(lstm16, "hidden_size", 0), 1201).dump(), 512, "the model's hidden_size is out of range"},
      {"hidden 70000", lstm(with(lstm16, "hidden_size", 70000), 1201).dump(), 512, "the model's hidden_size is out of range"},
      {"hidden 16.9", lstm(with(lstm16, "hidden_size", 16.9), 1201).dump(), 512, nullptr},
      {"ConvNet no weights", convnet.dump(), 512, "the model's weights do not fit its config: 0 of more"},
      {"ConvNet short", with(convnet, "weights", std::vector<float>(18, 0.1f)).dump(), 512,
       "the model's weights do not fit its config: 18 of 19"},
      {"stereo", lstm(with(with(lstm16, "out_channels", 2), "hidden_size", 2), 42).dump(), 512, "not a mono amp model"},
      {"WaveNet head without its size", wavenet_head.dump(), 512, "[json.exception.out_of_range.403] key 'out_channels' not found"},
      {"WaveNet", wavenet(2, {1, 2}, false, 0).dump(), 512, nullptr},
      {"WaveNet long", wavenet(2, {1, 2}, false, 1).dump(), 512, "the model's weights do not fit its config: 51 of 50"},
      {"gated WaveNet short", wavenet(2, {1, 2}, true, -1).dump(), 512,
       "the model's weights do not fit its config: 81 of 82"},
      {"kernel 70000", [] {
         // The size is changed after the weights were made for kernel 3. The range check throws
         // before any count is compared, so the mismatch does not show.
         json m = wavenet(1, {1}, false, 0);
         m["config"]["layers"][0]["kernel_size"] = 70000;
         return m.dump();
       }(), 512, "the model's kernel_size is out of range"},
      {"dilation 65537", wavenet(1, {1, 65537}, false, 0).dump(), 512, "the model's dilation is out of range"},
      {"ConvNet dilation 0", with(with(convnet, "weights", std::vector<float>(19, 0.1f)), "config",
                                  {{"channels", 2}, {"dilations", {1, 0}}, {"batchnorm", false}, {"activation", "Tanh"}}).dump(),
       512, "the model's dilation is out of range"},
      {"history too long", wavenet(1, std::vector<int>(40, 65536), false, 0).dump(), 512, "the model is too large to run"},
      {"activation unknown", wavenet(1, {1}, true, 0, "Swish").dump(), 512, "the model's activation Swish is not known"},
      {"architecture unknown", with(linear(), "architecture", "Transformer").dump(), 512,
       "the model's architecture Transformer is not known"},
      {"8-byte buffer", with(linear(), "sample_rate", 4000).dump(), 8, "the mod"},
      {"bad JSON", "{\"version\": ", 512,
       "[json.exception.parse_error.101] parse error at line 1, column 13: syntax error while parsing value - "
       "unexpected end of input; expected '[', '{', or a literal"},
      {"no architecture", json{{"version", "1"}}.dump(), 512, "[json.exception.out_of_range.403] key 'architecture' not found"},
      {"config a list", with(linear(), "config", json::array()).dump(), 512, "the model's config or weights cannot be read"},
      {"size a word", lstm(with(lstm16, "hidden_size", "16"), 1201).dump(), 512,
       "[json.exception.type_error.302] type must be number, but is string"},
      {"weight a word", with(linear(), "weights", {0.5, "x"}).dump(), 512,
       "[json.exception.type_error.302] type must be number, but is string"},
  };
  for (const Case& c : cases) {
    // The error size comes from the case, which is how the short buffer is tried.
    Created model = create(c.text, 4096, c.error_size);
    if (c.error == nullptr) {
      EXPECT_NE(model.handle, nullptr) << c.name << ": " << model.error;
    } else {
      EXPECT_EQ(model.handle, nullptr) << c.name;
      EXPECT_EQ(model.error, c.error) << c.name;
    }
  }
}

const std::string kNewerModels = std::string(CHORDOVA_SOURCE_DIR) + "/engine/namshim/testdata/";

// Models in the newer file shapes (made by tools/ampmodel/make_newer_wavenets.py,
// which also computes their output from the format's formulas): head objects,
// gating modes, per-layer kernels and activations, activations with
// parameters. None uses tanh, so fast mode changes nothing.
TEST(NewerFormats, LoadAndMatchTheirReferenceOutput) {
  for (const char* name : {"newer_wavenet_a", "newer_wavenet_b", "newer_wavenet_c", "newer_wavenet_d", "newer_wavenet_e"}) {
    const json reference = json::parse(read_whole_file(kNewerModels + name + ".json"));
    const auto input = reference.at("input").get<std::vector<float>>();
    const auto expected = reference.at("output").get<std::vector<double>>();
    // Without equal lengths the comparison below would run past the end of `expected`.
    ASSERT_EQ(input.size(), expected.size());
    Created model = create(read_whole_file(kNewerModels + name + ".nam"), 64);
    ASSERT_NE(model.handle, nullptr) << name << ": " << model.error;
    std::vector<float> buffer = input;
    // Calls of 50 under a maximum of 64, so each call is one piece, shorter than the block the
    // model was prepared for.
    for (std::size_t at = 0; at < buffer.size(); at += 50) {
      cv_nam_process(model.handle, buffer.data() + at, static_cast<int>(std::min<std::size_t>(50, buffer.size() - at)));
    }
    double worst = 0, energy = 0;
    for (std::size_t i = 0; i < buffer.size(); ++i) {
      worst = std::max(worst, std::fabs(buffer[i] - expected[i]));
      energy += expected[i] * expected[i];
    }
    // Measured on the reference, not on our output: a nearly silent reference would let a silent
    // model pass the comparison.
    EXPECT_GT(energy, 1.0) << name;
    EXPECT_LE(worst, 1e-5) << name;
  }
}

// What the newer shapes can say that this loader does not run is refused by
// name; a file that is not readable at all keeps its old refusal.
TEST(NewerFormats, RefuseWhatTheyCannotRun) {
  const json base = json::parse(read_whole_file(kNewerModels + "newer_wavenet_a.nam"));
  // Each call edits the first layer array of a fresh copy of `base`, so the changes of one case do
  // not reach the next.
  auto changed = [&](const std::function<void(json& first_array)>& change) {
    json m = base;
    change(m["config"]["layers"][0]);
    return m.dump();
  };
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"head kernel 0", changed([](json& a) { a["head"]["kernel_size"] = 0; }), "the model's kernel_size is out of range"},
      {"FiLM on", changed([](json& a) { a["activation_post_film"] = {{"active", true}, {"shift", true}}; }),
       "the model's WaveNet activation_post_film is not supported"},
      {"groups across channels", changed([](json& a) { a["groups_input"] = 2; }), "the model's groups do not divide its channels"},
      {"bottleneck without layer1x1", changed([](json& a) { a["layer1x1"]["active"] = false; }),
       "the model's bottleneck needs a layer1x1"},
      {"gating unknown", changed([](json& a) { a["gating_mode"] = "mixed"; }), "the model's gating_mode mixed is not known"},
      {"activation object unknown", changed([](json& a) { a["activation"] = {{"type", "Swish"}}; }),
       "the model's activation Swish is not known"},
      {"activation object without type", changed([](json& a) { a["activation"] = {{"negative_slope", 0.2}}; }),
       "[json.exception.out_of_range.403] key 'type' not found"},
      {"activation list short", changed([](json& a) { a["activation"] = json::array({"ReLU"}); }),
       "the model's activation list does not match its dilations"},
      {"no head at all", changed([](json& a) { a.erase("head"); }), "[json.exception.out_of_range.403] key 'head_size' not found"},
      {"stack head off its layers", [] {
         // Read from another file than `base`, because this case needs the head that stands beside
         // the layers in the config and not the one inside a layer array.
         json m = json::parse(read_whole_file(kNewerModels + "newer_wavenet_e.nam"));
         m["config"]["head"]["in_channels"] = 3;
         return m.dump();
       }(), "the model's head in_channels does not fit its layers"},
      {"weights short", [&] {
         json m = base;
         // One weight fewer than the config needs. The case has no fixed text, since the counts in
         // the message depend on the file.
         m["weights"].erase(m["weights"].size() - 1);
         return m.dump();
       }(), nullptr},
  };
  for (const Case& c : cases) {
    Created model = create(c.text);
    EXPECT_EQ(model.handle, nullptr) << c.name;
    if (c.error != nullptr) {
      EXPECT_EQ(model.error, c.error) << c.name;
    } else {
      // rfind from position 0 can match only at the start, so this asks for the opening words and
      // leaves the counts free.
      EXPECT_EQ(model.error.rfind("the model's weights do not fit its config: ", 0), 0u) << c.name << ": " << model.error;
    }
  }
}

TEST(Creation, WritesNothingWithoutABuffer) {
  // A rate of 4000 is refused, so both calls below have a reason they could write.
  const std::string text = with(linear(), "sample_rate", 4000).dump();
  char untouched[4] = {'a', 'b', 'c', 0};
  // Each call lacks one half of the buffer: here the pointer is good but the size is 0, below the
  // size is good but the pointer is null. Either must end in a plain null answer.
  EXPECT_EQ(cv_nam_create(text.data(), text.size(), 64, untouched, 0), nullptr);
  EXPECT_STREQ(untouched, "abc");
  EXPECT_EQ(cv_nam_create(text.data(), text.size(), 64, nullptr, 512), nullptr);
  // Destroying null does nothing, so callers need not test the handle first.
  cv_nam_destroy(nullptr);
}

TEST(Metadata, RateAndLoudnessAsStated) {
  struct Case {
    json model;
    double rate;
    int has_loudness;
    double loudness;
  };
  // The last case states both values in unusable form. A rate of -1 escapes the range check, which
  // looks only at positive rates, and reads as 48000; a loudness that is a word counts as none.
  const Case cases[] = {
      {linear(), 48000.0, 0, 0.0},
      {with(with(linear(), "sample_rate", 44100), "metadata", {{"loudness", -10.5}}), 44100.0, 1, -10.5},
      {with(with(linear(), "sample_rate", -1), "metadata", {{"loudness", "loud"}}), 48000.0, 0, 0.0},
  };
  for (const Case& c : cases) {
    Created model = create(c.model.dump());
    ASSERT_NE(model.handle, nullptr) << model.error;
    EXPECT_EQ(cv_nam_expected_rate(model.handle), c.rate);
    double loudness = 0;
    EXPECT_EQ(cv_nam_loudness(model.handle, &loudness), c.has_loudness);
    // For models without loudness this shows that the shim left the caller's 0 alone.
    EXPECT_EQ(loudness, c.loudness);
  }
}

// A Linear model that delays by one frame shows the history carried across
// calls and pieces, whatever the maximum block.
TEST(Processing, KeepsHistoryAcrossCallsAndPieces) {
  // The first weight goes to the current frame and the second to the one before, so the output is
  // the input one frame late, starting with 0.
  json delay = {{"version", "0.5.4"}, {"architecture", "Linear"}, {"config", {{"receptive_field", 2}, {"bias", false}}},
                {"weights", {0.0, 1.0}}};
  // 0 is taken as 1 by the shim. A maximum of 3 cuts the first call of 7 into 3, 3 and 1, so
  // history must cross both pieces and calls.
  for (int max_block : {0, 1, 3, 4096}) {
    Created model = create(delay.dump(), max_block);
    ASSERT_NE(model.handle, nullptr) << model.error;
    std::vector<float> buffer(10000);
    // Whole numbers up to 10000 are exact in float, so the outputs can be compared for equality
    // and a wrong one tells which frame it came from.
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<float>(i + 1);
    cv_nam_process(model.handle, buffer.data(), 7);
    // An empty call in mid-signal must leave the history as it is.
    cv_nam_process(model.handle, buffer.data() + 7, 0);
    cv_nam_process(model.handle, buffer.data() + 7, static_cast<int>(buffer.size() - 7));
    for (std::size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], static_cast<float>(i)) << max_block << " at " << i;
  }
}

// However a signal is cut into calls, each frame comes out as it does from
// one call over the whole: the products, activations and head sums are done
// per frame, and the histories carry over from call to call.
TEST(Processing, AnyCallSizesGiveTheOutputOfOneCall) {
  const std::string reference = kNamData + "reference/models/";
  const std::string newer = std::string(CHORDOVA_SOURCE_DIR) + "/engine/namshim/testdata/";
  const auto input = read_f32(kNamData + "reference/signals/pluck_A2_m3dB.f32");
  const std::vector<float> signal(input.begin(), input.begin() + 6000);
  for (const bool wide : {true, false}) {
    chordova::nam::Dense::use_wide(wide);
    for (const std::string path : {reference + "wavenet_standard.nam", reference + "wavenet_gated.nam",
                                   reference + "convnet.nam", reference + "lstm_1x16.nam",
                                   newer + "newer_wavenet_a.nam", newer + "newer_wavenet_c.nam"}) {
      // Even this single call is cut by the shim, into 4096 and 1904 frames, as the default
      // maximum is 4096.
      Created whole = create(read_whole_file(path));
      ASSERT_NE(whole.handle, nullptr) << path << ": " << whole.error;
      std::vector<float> once = signal;
      cv_nam_process(whole.handle, once.data(), static_cast<int>(once.size()));
      // A second model from the same file, so that it starts from the same fresh state as the
      // first did.
      Created cut = create(read_whole_file(path));
      std::vector<float> pieces = signal;
      // Every size from 1 to 33, then sizes around a model step and its run length.
      std::vector<int> sizes;
      for (int n = 1; n <= 33; ++n) sizes.push_back(n);
      for (int n : {255, 256, 257, 96, 100, 318}) sizes.push_back(n);
      // The sizes add up to 561 + 1282 = 1843 frames and are gone through in turn. Three rounds
      // cover 5529 of the 6000; the fourth gets through size 30, and the 6 frames left cut the 31
      // short.
      for (std::size_t at = 0, k = 0; at < pieces.size(); ++k) {
        const int n = std::min(sizes[k % sizes.size()], static_cast<int>(pieces.size() - at));
        cv_nam_process(cut.handle, pieces.data() + at, n);
        at += static_cast<std::size_t>(n);
      }
      for (std::size_t i = 0; i < once.size(); ++i) {
        // Equality to the last bit, not a tolerance: a frame computed by another path at some
        // position in a call, with other rounding, would show here.
        ASSERT_EQ(pieces[i], once[i]) << path << (wide ? " wide" : " sse2") << " at frame " << i;
      }
    }
  }
  // The loop ends on the narrow setting, so the wide one has to be put back for the tests that
  // follow.
  chordova::nam::Dense::use_wide(true);
}

}  // namespace
