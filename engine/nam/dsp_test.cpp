// Our model code in exact mode against the reference outputs of the
// random-weight models, and the builder's refusals.
#include "engine/nam/dsp.h"

#include <gtest/gtest.h>

#include "engine/nam/dense.h"
#include "engine/nam/test_data.h"

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace chordova::nam {
namespace {

using testing::kNamReference;
using testing::read_f32;
using testing::run;

const char* const kModels[] = {"lstm_1x16", "lstm_2x8", "wavenet_standard", "wavenet_small", "wavenet_gated",
                               "wavenet_condition_dsp", "convnet", "linear", "slimmable_container"};
const char* const kSignals[] = {"pluck_A2_m18dB", "pluck_A2_m9dB", "pluck_A2_m3dB", "sweep_40_4k_m12dB"};

// Each model on the SSE2 products and on the AVX2 ones (the same where the
// processor has no AVX2).
class ReferenceModel : public ::testing::TestWithParam<std::tuple<const char*, bool>> {
 protected:
  void TearDown() override { Dense::use_wide(true); }
};

TEST_P(ReferenceModel, ExactOutputsMatchAtBothBlockSizes) {
  const std::string model = std::get<0>(GetParam());
  Dense::use_wide(std::get<1>(GetParam()));
  auto dsp = get_dsp(nlohmann::json::parse(testing::reference_model(model + ".nam")));
  ASSERT_EQ(dsp->NumInputChannels(), 1);
  ASSERT_EQ(dsp->NumOutputChannels(), 1);
  EXPECT_EQ(dsp->GetExpectedSampleRate(), 48000.0);
  for (const char* signal : kSignals) {
    const auto input = read_f32(kNamReference + "signals/" + signal + ".f32");
    const auto expected = read_f32(kNamReference + "outputs/" + model + "__" + signal + "__exact.f32");
    ASSERT_EQ(input.size(), 48000u);
    ASSERT_EQ(expected.size(), input.size());
    for (int block : {64, 4096}) {
      const auto got = run(*dsp, input, block);
      double worst = 0;
      std::size_t at = 0;
      for (std::size_t i = 0; i < got.size(); ++i) {
        const double d = std::fabs(static_cast<double>(got[i]) - expected[i]);
        if (!(d <= worst)) { worst = d; at = i; }
      }
      EXPECT_LE(worst, 1e-5) << signal << " block " << block << " worst at frame " << at;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Models, ReferenceModel, ::testing::Combine(::testing::ValuesIn(kModels), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)) + (std::get<1>(info.param) ? "_wide" : "_sse2");
                         });

// LSTMs whose hidden size is not a whole number of registers, or whose
// blocks do not all fit in registers, against the same cells computed
// plainly in double, prewarm included.
TEST(Lstm, OddHiddenSizesMatchAPlainForwardPass) {
  struct Case {
    int layers, hidden;
  };
  for (const Case c : {Case{1, 3}, Case{2, 5}, Case{2, 12}, Case{3, 1}, Case{1, 20}, Case{2, 17}, Case{1, 40}}) {
    const auto model = testing::random_lstm(c.layers, c.hidden, static_cast<unsigned>(c.layers * 100 + c.hidden));
    const auto input = testing::sweep(3000);
    const auto expected = testing::plain_lstm(model, input, 24000, false);
    for (bool wide : {false, true}) {
      Dense::use_wide(wide);
      auto dsp = get_dsp(model);
      for (int block : {64, 1000}) {
        const auto got = run(*dsp, input, block);
        double worst = 0;
        for (std::size_t n = 0; n < got.size(); ++n) worst = std::max(worst, std::fabs(got[n] - expected[n]));
        EXPECT_LE(worst, 1e-5) << c.layers << "x" << c.hidden << (wide ? " wide" : " sse2") << " block " << block;
      }
    }
    Dense::use_wide(true);
  }
}

// Exact tanh and sigmoid rows on both products against the math library:
// a fine grid, the smallest values (where tanh must keep its relative
// precision) and values far past saturation.
TEST(Activations, ExactTanhAndSigmoidRowsMatchTheMathLibrary) {
  std::vector<float> x;
  for (int i = -30 * 64; i <= 30 * 64; ++i) x.push_back(static_cast<float>(i) / 64.0f + 0.001f);
  for (float v : {1e-30f, 1e-7f, 3e-4f, 0.2499f, 0.25f, 0.2501f, 87.0f, 89.0f, 1000.0f, 3e38f}) {
    x.push_back(v);
    x.push_back(-v);
  }
  // A broken model's NaN stays NaN (written out as silence), on every path.
  x.push_back(std::numeric_limits<float>::quiet_NaN());
  while (x.size() % kFrameStep != 0) x.push_back(0.0f);
  struct Case {
    activations::Kind kind;
    double (*expected)(double);
    double relative;  // bound on the error over |expected|, or 0 for an absolute bound of 3e-7
  };
  const Case cases[] = {
      {activations::Kind::Tanh, [](double v) { return std::tanh(v); }, 1e-6},
      {activations::Kind::Sigmoid, [](double v) { return 1.0 / (1.0 + std::exp(-v)); }, 0},
  };
  for (bool wide : {false, true}) {
    Dense::use_wide(wide);
    for (const Case& c : cases) {
      std::vector<float> row = x;
      activations::Function f;
      f.kind = c.kind;
      activations::apply(f, row.data(), static_cast<int>(row.size()), 0);
      for (std::size_t i = 0; i < x.size(); ++i) {
        const double want = c.expected(x[i]);
        if (std::isnan(want)) {
          ASSERT_TRUE(std::isnan(row[i])) << (wide ? "wide " : "sse2 ") << row[i];
          continue;
        }
        const double error = std::fabs(row[i] - want);
        const double bound = c.relative > 0 && std::fabs(want) < 1 ? c.relative * std::fabs(want) : 3e-7;
        ASSERT_LE(error, bound) << (wide ? "wide " : "sse2 ") << (c.kind == activations::Kind::Tanh ? "tanh" : "sigmoid")
                                << " of " << x[i];
      }
    }
  }
  Dense::use_wide(true);
}

nlohmann::json linear(std::vector<float> response, std::optional<float> bias = std::nullopt) {
  std::vector<float> weights = response;
  if (bias) weights.push_back(*bias);
  return {{"version", "0.5.4"}, {"architecture", "Linear"},
          {"config", {{"receptive_field", response.size()}, {"bias", bias.has_value()}}}, {"weights", weights}};
}

nlohmann::json container(const char* architecture, std::vector<nlohmann::json> models) {
  nlohmann::json config;
  if (std::string(architecture) == "Sequential") {
    config["models"] = models;
  } else {
    nlohmann::json submodels = nlohmann::json::array();
    for (std::size_t i = 0; i < models.size(); ++i) {
      submodels.push_back({{"max_value", (i + 1.0) / static_cast<double>(models.size())}, {"model", models[i]}});
    }
    config["submodels"] = submodels;
  }
  return {{"version", "0.5.4"}, {"architecture", architecture}, {"config", config}, {"weights", nlohmann::json::array()}};
}

// Small models whose output is known exactly, over a ramp split across calls.
TEST(Containers, RunInSeriesOrPlayTheLargestSize) {
  struct Case {
    const char* name;
    nlohmann::json model;
    float (*expected)(int n);  // output for input x[n] = n + 1
  };
  const Case cases[] = {
      {"Sequential: a one-frame delay, then half with a bias", container("Sequential", {linear({0, 1}), linear({0.5f}, 0.25f)}),
       [](int n) { return n == 0 ? 0.25f : 0.5f * static_cast<float>(n) + 0.25f; }},
      {"Sequential nested", container("Sequential", {container("Sequential", {linear({2})}), linear({0, 0, 1})}),
       [](int n) { return n < 2 ? 0.0f : 2.0f * static_cast<float>(n - 1); }},
      {"SlimmableContainer: the last size plays", container("SlimmableContainer", {linear({2}), linear({3})}),
       [](int n) { return 3.0f * static_cast<float>(n + 1); }},
  };
  for (const Case& c : cases) {
    auto dsp = get_dsp(c.model);
    dsp->ResetAndPrewarm(48000.0, 64);
    std::vector<float> buffer(700);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<float>(i + 1);
    for (int at = 0; at < 700; at += 300) {
      float* p = buffer.data() + at;
      dsp->process(&p, &p, std::min(300, 700 - at));
    }
    for (int n = 0; n < 700; ++n) ASSERT_FLOAT_EQ(buffer[static_cast<std::size_t>(n)], c.expected(n)) << c.name << " at " << n;
  }
}

}  // namespace
}  // namespace chordova::nam
