// The engine's only way to amp models: a C interface over our model code.
// Nothing is thrown across it; failures come back as text.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NamModelHandle NamModelHandle;

// A prepared model, or NULL with the reason in `error` (at most
// error_size - 1 bytes and a terminating zero; error may be NULL).
NamModelHandle* cv_nam_create(const char* text, size_t length, int max_block,
                              char* error, size_t error_size);
// Replaces the buffer by the model's output, in pieces of at most the
// maximum block.
void cv_nam_process(NamModelHandle* handle, float* buffer, int frames);
// The model's sample rate, or 48000 when it states none.
double cv_nam_expected_rate(const NamModelHandle* handle);
// 1 and the loudness in dB, or 0 when the model states none.
int cv_nam_loudness(const NamModelHandle* handle, double* loudness);
void cv_nam_destroy(NamModelHandle* handle);

#ifdef __cplusplus
}
#endif
