// Processing time of reference models over 10 s at 48 kHz (the four test
// signals concatenated and repeated), at blocks of 64 and 4096, in exact and
// then fast mode; prewarm excluded, median and range of N runs.
// Run: nam_bench [runs] [reference folder] [model] [sse2]
// (sse2: the plain x86-64 products even where AVX2 is there)
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/nam/dense.h"
#include "engine/nam/dsp.h"

namespace {

using chordova::nam::DSP;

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

struct Times {
  double wall, cpu;
};

double cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Wall time, and the thread's CPU time, which a loaded machine disturbs less.
Times seconds_once(DSP& dsp, const std::vector<float>& input, std::vector<float>& output, int block) {
  dsp.ResetAndPrewarm(48000.0, block);
  const double c0 = cpu_now();
  const auto t0 = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < input.size(); at += static_cast<std::size_t>(block)) {
    const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), input.size() - at));
    float* in = const_cast<float*>(input.data()) + at;
    float* out = output.data() + at;
    dsp.process(&in, &out, n);
  }
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), cpu_now() - c0};
}

void measure(const std::string& folder, const char* model, const char* mode, int runs, const std::vector<float>& input) {
  auto dsp = chordova::nam::get_dsp(nlohmann::json::parse(read_text(folder + "/models/" + model + ".nam")));
  std::vector<float> output(input.size());
  for (int block : {64, 4096}) {
    std::vector<double> wall, cpu;
    for (int r = 0; r < runs; ++r) {
      const Times t = seconds_once(*dsp, input, output, block);
      wall.push_back(t.wall);
      cpu.push_back(t.cpu);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    const double median = wall[wall.size() / 2];
    std::printf("%-18s %-5s block %4d: %.3f s (%.3f-%.3f), %.1fx real time; CPU %.3f s (%.3f-%.3f)\n", model, mode,
                block, median, wall.front(), wall.back(), 10.0 / median, cpu[cpu.size() / 2], cpu.front(), cpu.back());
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
  for (const char* mode : {"exact", "fast"}) {
    if (std::strcmp(mode, "fast") == 0) chordova::nam::activations::Activation::enable_fast_tanh();
    for (const char* model : {"wavenet_standard", "lstm_1x16"}) {
      if (only.empty() || only == "all" || only == model) measure(folder, model, mode, runs, input);
    }
  }
  return 0;
}
