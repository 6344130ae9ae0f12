// Feeds arbitrary text to cv_nam_create: it must answer a model or a text,
// never crash, throw or run away; a model it answers must process a block.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/namshim/nam_shim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char error[64];
  NamModelHandle* model = cv_nam_create(reinterpret_cast<const char*>(data), size, 128, error, sizeof error);
  if (model == nullptr) {
    if (std::strlen(error) >= sizeof error) __builtin_trap();
    return 0;
  }
  float buffer[300];
  for (int i = 0; i < 300; ++i) buffer[i] = static_cast<float>(i % 50) / 50.0f - 0.5f;
  cv_nam_process(model, buffer, 300);
  double loudness = 0;
  (void)cv_nam_loudness(model, &loudness);
  if (!(cv_nam_expected_rate(model) > 0)) __builtin_trap();
  cv_nam_destroy(model);
  return 0;
}
