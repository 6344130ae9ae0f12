// Processing time of reference models over 10 s at 48 kHz (the four test
// signals concatenated and repeated), at blocks of 64 and 4096, in exact and
// then fast mode; prewarm excluded, median and range of N runs. Beside each
// model runs the anchor, the same model written the plain way on Eigen and
// built with -O3 -march=native, on the same input: the bench prints how far
// its output lies from ours and the ratio of our time to its.
// Run: nam_bench [runs] [reference folder] [model] [sse2]
// (sse2: the plain x86-64 products even where AVX2 is there)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/nam/dense.h"
#include "engine/nam/dsp.h"
#include "tools/bench/nam_bench/plain_models.h"

namespace {

using chordova::nam::DSP;
using nlohmann::json;

constexpr int kPrewarm = 24000;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<float> ten_seconds(const std::string& folder) {
  std::vector<float> one_pass;
  for (const char* s : {"pluck_A2_m18dB", "pluck_A2_m9dB", "pluck_A2_m3dB", "sweep_40_4k_m12dB"}) {
    const std::string bytes = read_text(folder + "/signals/" + s + ".f32");
    const std::size_t n = bytes.size() / sizeof(float);
    const std::size_t at = one_pass.size();
    one_pass.resize(at + n);
    std::memcpy(one_pass.data() + at, bytes.data(), n * sizeof(float));
  }
  std::vector<float> out(480000);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = one_pass[i % one_pass.size()];
  return out;
}

double cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A model under test: prepare for a run at a block size, then process one block.
struct Runner {
  std::function<void(int block)> prepare;
  std::function<void(const float* in, float* out, int frames)> process;
};

Runner ours(DSP& dsp) {
  return {[&dsp](int block) { dsp.ResetAndPrewarm(48000.0, block); },
          [&dsp](const float* in, float* out, int n) {
            float* i = const_cast<float*>(in);
            dsp.process(&i, &out, n);
          }};
}

Runner anchor(bench::PlainModel& model) {
  return {[&model](int) { model.reset(kPrewarm); },
          [&model](const float* in, float* out, int n) { model.process(in, out, n); }};
}

struct Times {
  double wall, cpu;
};

// Wall time, and the thread's CPU time, which a loaded machine disturbs less.
Times run_once(const Runner& r, const std::vector<float>& input, std::vector<float>& output, int block) {
  r.prepare(block);
  const double c0 = cpu_now();
  const auto t0 = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < input.size(); at += static_cast<std::size_t>(block)) {
    const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), input.size() - at));
    r.process(input.data() + at, output.data() + at, n);
  }
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), cpu_now() - c0};
}

// The anchor from the same file: nullptr for architectures it does not cover.
std::unique_ptr<bench::PlainModel> plain_model(const json& model, bench::Activations a,
                                               std::vector<std::vector<int>>& dilations) {
  const std::string architecture = model.at("architecture");
  const json& config = model.at("config");
  const std::vector<float> weights = model.at("weights").get<std::vector<float>>();
  if (architecture == "LSTM") {
    return bench::make_plain_lstm(config.at("num_layers"), config.at("input_size"), config.at("hidden_size"),
                                  weights.data(), weights.size(), a);
  }
  if (architecture != "WaveNet" || model.contains("condition_dsp") || !config.at("head").is_null()) return nullptr;
  std::vector<bench::PlainLayerArray> arrays;
  for (const json& l : config.at("layers")) {
    if (l.at("activation") != "Tanh") return nullptr;
    dilations.push_back(l.at("dilations").get<std::vector<int>>());
    arrays.push_back({l.at("input_size"), l.at("condition_size"), l.at("head_size"), l.at("channels"),
                      l.at("kernel_size"), dilations.back().data(), static_cast<int>(dilations.back().size()),
                      l.at("gated"), l.at("head_bias")});
  }
  return bench::make_plain_wavenet(arrays.data(), static_cast<int>(arrays.size()), weights.data(), weights.size(), a,
                                   4096);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void measure(const std::string& folder, const char* name, bool fast, int runs, const std::vector<float>& input) {
  const json model = json::parse(read_text(folder + "/models/" + name + ".nam"));
  auto dsp = chordova::nam::get_dsp(model);
  const bool lstm = model.at("architecture") == "LSTM";
  struct Anchor {
    const char* label;
    std::unique_ptr<bench::PlainModel> model;
  };
  std::vector<std::vector<int>> dilations;
  std::vector<Anchor> anchors;
  if (lstm) {
    anchors.push_back({"logistic sigmoid", plain_model(model, {fast, true}, dilations)});
    anchors.push_back({"tanh sigmoid", plain_model(model, {fast, false}, dilations)});
  } else {
    anchors.push_back({"", plain_model(model, {fast, true}, dilations)});
  }
  const char* mode = fast ? "fast" : "exact";
  std::vector<float> output(input.size()), anchor_output(input.size());
  for (int block : {64, 4096}) {
    std::vector<double> wall, cpu;
    for (int r = 0; r < runs; ++r) {
      const Times t = run_once(ours(*dsp), input, output, block);
      wall.push_back(t.wall);
      cpu.push_back(t.cpu);
    }
    std::sort(wall.begin(), wall.end());
    std::printf("%-18s %-5s block %4d: %.3f s (%.3f-%.3f), %.1fx real time; CPU %.3f s\n", name, mode, block,
                median(wall), wall.front(), wall.back(), 10.0 / median(wall), median(cpu));
    for (Anchor& a : anchors) {
      if (!a.model) {
        std::printf("  no anchor for this model\n");
        continue;
      }
      std::vector<double> anchor_cpu, ratios;
      double largest = 0;
      // Ours and the anchor in turns, so that a change of load meets both.
      for (int r = 0; r < runs; ++r) {
        const double c_ours = run_once(ours(*dsp), input, output, block).cpu;
        const double c_anchor = run_once(anchor(*a.model), input, anchor_output, block).cpu;
        anchor_cpu.push_back(c_anchor);
        ratios.push_back(c_ours / c_anchor);
      }
      for (std::size_t i = 0; i < output.size(); ++i) {
        largest = std::max(largest, static_cast<double>(std::fabs(output[i] - anchor_output[i])));
      }
      std::sort(ratios.begin(), ratios.end());
      std::printf("  anchor%s%s: CPU %.3f s; ours / anchor %.2f (%.2f-%.2f); max abs difference %.2g\n",
                  *a.label ? " " : "", a.label, median(anchor_cpu), median(ratios), ratios.front(), ratios.back(),
                  largest);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::string folder = argc > 2 ? argv[2] : std::string(CHORDOVA_TESTDATA_DIR) + "/nam/reference";
  const std::string only = argc > 3 ? argv[3] : "";
  if (argc > 4 && std::string(argv[4]) == "sse2") chordova::nam::Dense::use_wide(false);
  std::printf("products on %s\n", chordova::nam::Dense::wide_in_use() ? "AVX2 with FMA" : "SSE2");
  const auto input = ten_seconds(folder);
  // The fast switch only ever turns on, and models keep the mode they were
  // built in: exact first.
  for (const bool fast : {false, true}) {
    if (fast) chordova::nam::activations::Activation::enable_fast_tanh();
    for (const char* model : {"wavenet_standard", "wavenet_gated", "wavenet_small", "lstm_1x16", "lstm_2x8"}) {
      if (only.empty() || only == "all" || only == model) measure(folder, model, fast, runs, input);
    }
  }
  return 0;
}
