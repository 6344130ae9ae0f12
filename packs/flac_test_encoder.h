// Test helper: FLAC files made in memory with libFLAC's encoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <FLAC/stream_encoder.h>

namespace chordova::packs::testing {

// `interleaved` holds channels × frames integer samples of `bits` bits.
inline std::string make_flac(const std::vector<std::int32_t>& interleaved, unsigned channels, unsigned bits,
                             unsigned rate) {
  std::string out;
  // The calls keep libFLAC's order: settings first, then init, process, finish and delete.
  FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
  FLAC__stream_encoder_set_channels(encoder, channels);
  FLAC__stream_encoder_set_bits_per_sample(encoder, bits);
  FLAC__stream_encoder_set_sample_rate(encoder, rate);
  // The estimate counts samples per channel, so 1,000 interleaved values in 2 channels give 500.
  // `channels` is a divisor here and must not be 0.
  FLAC__stream_encoder_set_total_samples_estimate(encoder, interleaved.size() / channels);
  // The lambda captures nothing, so it converts to the plain function pointer libFLAC takes; the
  // output string reaches it through `data` instead.
  auto write = [](const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t, uint32_t,
                  void* data) {
    static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  };
  FLAC__stream_encoder_init_stream(encoder, write, nullptr, nullptr, nullptr, &out);
  FLAC__stream_encoder_process_interleaved(encoder, interleaved.data(),
                                           static_cast<uint32_t>(interleaved.size() / channels));
  // Finishing flushes the last, partly filled block through `write`, so it must come before `out`
  // is returned.
  FLAC__stream_encoder_finish(encoder);
  FLAC__stream_encoder_delete(encoder);
  return out;
}

}  // namespace chordova::packs::testing
