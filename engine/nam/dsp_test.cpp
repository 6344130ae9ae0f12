// Our model code in exact mode against the reference outputs of the
// random-weight models, and the builder's refusals.
#include "engine/nam/dsp.h"

#include <gtest/gtest.h>

#include "engine/nam/dense.h"
#include "engine/nam/test_data.h"

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace chordova::nam {
namespace {

using testing::kNamReference;
using testing::read_f32;

std::vector<float> run(DSP& dsp, const std::vector<float>& input, int block) {
  dsp.ResetAndPrewarm(48000.0, block);
  std::vector<float> in = input, out(input.size());
  for (std::size_t at = 0; at < in.size(); at += static_cast<std::size_t>(block)) {
    const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), in.size() - at));
    float* i = in.data() + at;
    float* o = out.data() + at;
    dsp.process(&i, &o, n);
  }
  return out;
}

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

// LSTMs whose hidden size is not a whole number of registers, against the
// same cells computed plainly in double, prewarm included.
TEST(Lstm, OddHiddenSizesMatchAPlainForwardPass) {
  struct Case {
    int layers, hidden;
  };
  for (const Case c : {Case{1, 3}, Case{2, 5}, Case{2, 12}, Case{3, 1}}) {
    std::mt19937 random(static_cast<unsigned>(c.layers * 100 + c.hidden));
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    const int h = c.hidden;
    std::vector<float> weights;
    for (int l = 0; l < c.layers; ++l) {
      const int in = l == 0 ? 1 : h;
      for (int i = 0; i < 4 * h * (in + h); ++i) weights.push_back(uniform(random) / std::sqrt(static_cast<float>(in + h)));
      for (int i = 0; i < 6 * h; ++i) weights.push_back(0.3f * uniform(random));
    }
    for (int i = 0; i <= h; ++i) weights.push_back(uniform(random));
    const nlohmann::json model = {{"version", "0.5.4"},
                                  {"architecture", "LSTM"},
                                  {"config", {{"num_layers", c.layers}, {"input_size", 1}, {"hidden_size", h}}},
                                  {"weights", weights}};

    constexpr int kPrewarm = 24000, kFrames = 3000;
    // Each layer's offset in the flat weights, and its initial states.
    std::vector<std::size_t> starts;
    std::vector<double> hidden, cell;
    std::size_t next = 0;
    for (int l = 0; l < c.layers; ++l) {
      starts.push_back(next);
      next += static_cast<std::size_t>(4 * h * ((l == 0 ? 1 : h) + h) + 4 * h);
      for (int u = 0; u < h; ++u) hidden.push_back(weights[next + static_cast<std::size_t>(u)]);
      for (int u = 0; u < h; ++u) cell.push_back(weights[next + static_cast<std::size_t>(h + u)]);
      next += static_cast<std::size_t>(2 * h);
    }
    const auto signal = [](int n) { return n < kPrewarm ? 0.0 : 0.5 * std::sin(0.013 * (n - kPrewarm) * (1 + 0.001 * (n - kPrewarm))); };
    const auto sigmoid = [](double x) { return 1.0 / (1.0 + std::exp(-x)); };
    std::vector<double> expected;
    for (int n = 0; n < kPrewarm + kFrames; ++n) {
      std::vector<double> input = {signal(n)};
      for (int l = 0; l < c.layers; ++l) {
        const int in = static_cast<int>(input.size());
        const float* w = weights.data() + starts[static_cast<std::size_t>(l)];
        const float* bias = w + 4 * h * (in + h);
        double* hl = hidden.data() + l * h;
        double* cl = cell.data() + l * h;
        std::vector<double> gates(static_cast<std::size_t>(4 * h));
        for (int r = 0; r < 4 * h; ++r) {
          double sum = bias[r];
          for (int q = 0; q < in; ++q) sum += w[r * (in + h) + q] * input[static_cast<std::size_t>(q)];
          for (int q = 0; q < h; ++q) sum += w[r * (in + h) + in + q] * hl[q];
          gates[static_cast<std::size_t>(r)] = sum;
        }
        for (int u = 0; u < h; ++u) {
          const auto g = [&](int gate) { return gates[static_cast<std::size_t>(gate * h + u)]; };
          cl[u] = sigmoid(g(1)) * cl[u] + sigmoid(g(0)) * std::tanh(g(2));
          hl[u] = sigmoid(g(3)) * std::tanh(cl[u]);
        }
        input.assign(hl, hl + h);
      }
      const float* head = weights.data() + next;
      double out = head[h];
      for (int u = 0; u < h; ++u) out += head[u] * input[static_cast<std::size_t>(u)];
      if (n >= kPrewarm) expected.push_back(out);
    }

    std::vector<float> input(kFrames);
    for (int n = 0; n < kFrames; ++n) input[static_cast<std::size_t>(n)] = static_cast<float>(signal(kPrewarm + n));
    for (bool wide : {false, true}) {
      Dense::use_wide(wide);
      auto dsp = get_dsp(model);
      for (int block : {64, 1000}) {
        const auto got = run(*dsp, input, block);
        double worst = 0;
        for (int n = 0; n < kFrames; ++n) {
          worst = std::max(worst, std::fabs(got[static_cast<std::size_t>(n)] - expected[static_cast<std::size_t>(n)]));
        }
        EXPECT_LE(worst, 1e-5) << c.layers << "x" << h << (wide ? " wide" : " sse2") << " block " << block;
      }
    }
    Dense::use_wide(true);
  }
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
