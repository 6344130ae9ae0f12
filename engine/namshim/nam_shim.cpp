// Stand-in until the model code lands: every model is refused.
#include "engine/namshim/nam_shim.h"

#include <algorithm>
#include <cstring>

extern "C" {

NamModelHandle* cv_nam_create(const char*, size_t, int, char* error, size_t error_size) {
  static constexpr char kText[] = "amp models are not available";
  if (error != nullptr && error_size > 0) {
    std::size_t n = std::min(error_size - 1, sizeof kText - 1);
    std::memcpy(error, kText, n);
    error[n] = 0;
  }
  return nullptr;
}

void cv_nam_process(NamModelHandle*, float*, int) {}
double cv_nam_expected_rate(const NamModelHandle*) { return 48000.0; }
int cv_nam_loudness(const NamModelHandle*, double*) { return 0; }
void cv_nam_destroy(NamModelHandle*) {}

}
