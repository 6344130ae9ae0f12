#include "engine/nam/activations.h"

#include <Eigen/Core>
#include <atomic>
#include <cmath>
#include <stdexcept>

namespace chordova::nam::activations {

namespace {

std::atomic<bool> fast_switch{false};

using Row = Eigen::Map<Eigen::ArrayXf>;
using ConstRow = Eigen::Map<const Eigen::ArrayXf>;

// The rational tanh approximation of the format's fast mode, as array
// expressions so that Eigen vectorises it.
template <typename A>
auto fast_tanh_expr(const A& x) {
  const auto ax = x.abs();
  const auto x2 = x * x;
  return (x * (2.45550750702956f + 2.45550750702956f * ax + (0.893229853513558f + 0.821226666969744f * ax) * x2)) /
         (2.44506634652299f + (2.44506634652299f + x2) * (x + 0.814642734961073f * x * ax).abs());
}

}  // namespace

void Activation::enable_fast_tanh() noexcept { fast_switch.store(true, std::memory_order_release); }
bool Activation::fast_tanh_enabled() noexcept { return fast_switch.load(std::memory_order_acquire); }

Kind parse_activation(const std::string& name) {
  if (name == "Tanh") return Activation::fast_tanh_enabled() ? Kind::FastTanh : Kind::Tanh;
  if (name == "Fasttanh") return Kind::FastTanh;
  if (name == "Hardtanh") return Kind::Hardtanh;
  if (name == "ReLU") return Kind::ReLU;
  if (name == "LeakyReLU") return Kind::LeakyReLU;
  if (name == "Sigmoid") return Kind::Sigmoid;
  if (name == "SiLU") return Kind::SiLU;
  if (name == "Softsign") return Kind::Softsign;
  throw std::runtime_error("the model's activation " + name + " is not known");
}

float fast_tanh(float x) noexcept {
  const float ax = std::fabs(x);
  const float x2 = x * x;
  return (x * (2.45550750702956f + 2.45550750702956f * ax + (0.893229853513558f + 0.821226666969744f * ax) * x2)) /
         (2.44506634652299f + (2.44506634652299f + x2) * std::fabs(x + 0.814642734961073f * x * ax));
}

float sigmoid(float x) noexcept { return 1.0f / (1.0f + std::exp(-x)); }

void apply(Kind kind, float* data, int n) noexcept {
  Row x(data, n);
  switch (kind) {
    case Kind::Tanh: x = x.tanh(); break;
    case Kind::FastTanh: x = fast_tanh_expr(x); break;
    case Kind::Hardtanh: x = x.max(-1.0f).min(1.0f); break;
    case Kind::ReLU: x = x.max(0.0f); break;
    case Kind::LeakyReLU: x = (x < 0.0f).select(0.01f * x, x); break;
    case Kind::Sigmoid: x = 1.0f / (1.0f + (-x).exp()); break;
    case Kind::SiLU: x = x / (1.0f + (-x).exp()); break;
    case Kind::Softsign: x = x / (1.0f + x.abs()); break;
  }
}

void apply_gated(Kind kind, float* data, const float* gate, int n) noexcept {
  apply(kind, data, n);
  Row x(data, n);
  ConstRow g(gate, n);
  x = x / (1.0f + (-g).exp());
}

}  // namespace chordova::nam::activations
