/*
 * Turns a pair of preset and instrument regions plus a key press into a stream of sample blocks.
 * start() works out everything that stays fixed for the note and resets the running state; after
 * that, each block goes through prepare(), which moves the envelopes and LFOs first because pitch,
 * cutoff and gains are computed from their levels. The block is then finished either by process(),
 * which filters and fades it in place, or by a mixer that takes it through describe_block(). A
 * buffer must be attached before the first block, and a false return means the voice has ended.
 */
#include "fontvoice/voice.h"

#include <algorithm>
#include <cmath>

#include "fontvoice/fast_math.h"
#include "fontvoice/soundfont.h"

namespace chordova::fontvoice {

namespace {
// 2^(cents / 1200) in single precision. Exponents are held to ±100 octaves so
// that a damaged bank's sums give huge or tiny times rather than inf or 0.
float cents_to_factor(double cents) noexcept {
  // For example, 1200 gives 2, and -12000 gives 2^-10, about a millisecond when read as a time.
  return std::exp2(static_cast<float>(std::clamp(cents / 1200.0, -100.0, 100.0)));
}
}  // namespace

// Sets up a used voice as well as a new one, but leaves the buffer and the note-on serial alone.
// Velocity 0 makes the logarithm minus infinity and the note gain 0, so the first prepare() ends
// the voice.
void Voice::start(const PresetRegion& preset, const InstrumentRegion& inst, int channel, int key, int velocity,
                  int sample_rate, int64_t minimum_length) noexcept {
  // Preset values are offsets added to the instrument's. I() reads settings that the instrument
  // alone decides, such as the loop mode and root key.
  const auto S = [&](int n) { return preset.gen(n) + inst.gen(n); };
  const auto I = [&](int n) { return inst.gen(n); };
  const double k = key;
  const double v = velocity;

  // Identity.
  exclusive_class_ = I(kExclusiveClass);
  channel_ = channel;
  key_ = key;
  velocity_ = velocity;
  sample_rate_ = sample_rate;

  // Note gain. A negative resonance is taken as 0 here and in the filter.
  const int resonance_cb = std::max(0, S(kInitialFilterQ));
  // The bank's values are tenths of a decibel. Attenuation 100 counts as -4 dB, velocity 64 as
  // about -11.9 dB and resonance 60 as -3 dB: together -18.9 dB, a gain of about 0.113.
  const double gain_db = S(kInitialAttenuation) * 0.1 * -0.4 + 2 * 20 * std::log10(v / 127.0) +
                         (resonance_cb * 0.1) * -0.5;
  // A damaged negative attenuation may not lift the note past 96 dB (and on to infinity).
  note_gain_ = static_cast<float>(std::pow(10.0, std::min(gain_db, 96.0) * 0.05));

  // Filter.
  start_cutoff_ = 8.176f * cents_to_factor(S(kInitialFilterFc));
  resonance_ = static_cast<float>(std::pow(10.0, (0.1 * resonance_cb) / 20.0));

  // Modulation depths.
  vib_lfo_to_pitch_ = 0.01f * static_cast<float>(S(kVibLfoToPitch));
  mod_lfo_to_pitch_ = 0.01f * static_cast<float>(S(kModLfoToPitch));
  mod_env_to_pitch_ = 0.01f * static_cast<float>(S(kModEnvToPitch));
  mod_lfo_to_cutoff_ = S(kModLfoToFilterFc);
  mod_env_to_cutoff_ = S(kModEnvToFilterFc);
  cutoff_modulated_ = mod_lfo_to_cutoff_ != 0 || mod_env_to_cutoff_ != 0;
  // Held to the format's 96 dB so a damaged depth cannot overflow the gain.
  mod_lfo_to_volume_ = std::min(96.0f, 0.1f * static_cast<float>(S(kModLfoToVolume)));
  mod_lfo_to_volume_on_ = mod_lfo_to_volume_ > 0.05f;
  // Vibrato has no such flag, because the channel's modulation wheel can bring it in at any block.
  uses_mod_lfo_ = mod_lfo_to_pitch_ != 0 || mod_lfo_to_cutoff_ != 0 || mod_lfo_to_volume_on_;
  uses_mod_env_ = mod_env_to_pitch_ != 0 || mod_env_to_cutoff_ != 0;

  // Placement.
  pan_ = std::clamp(0.1f * static_cast<float>(S(kPan)), -50.0f, 50.0f);
  // Tenths of a percent become a fraction: 200 gives 0.2. The range is enforced in update_gains(),
  // after the channel's own send is added.
  reverb_send_ = static_cast<float>(S(kReverbEffectsSend)) * 0.1f * 0.01f;
  chorus_send_ = static_cast<float>(S(kChorusEffectsSend)) * 0.1f * 0.01f;

  // Volume envelope.
  EnvelopeTimes vol;
  vol.delay = cents_to_factor(S(kDelayVolEnv));
  vol.attack = cents_to_factor(S(kAttackVolEnv));
  // Key 60 is neutral. With a key scaling of 100, key 72 gives -1200 cents and halves the hold,
  // while key 48 doubles it. The product is taken in double because two factors of up to 2^100
  // would overflow a float.
  vol.hold = double{cents_to_factor(S(kHoldVolEnv))} * cents_to_factor(S(kKeynumToVolEnvHold) * (60 - k));
  vol.decay = double{cents_to_factor(S(kDecayVolEnv))} * cents_to_factor(S(kKeynumToVolEnvDecay) * (60 - k));
  // Sustain is an attenuation in tenths of a decibel: 200 is 20 dB down, a level of 0.1. A
  // negative sum would exceed full level and is held at 1.
  vol.sustain = std::min(1.0f, static_cast<float>(std::pow(10.0, -0.005 * S(kSustainVolEnv))));
  // A 10 ms floor: a release of -12000, about 1 ms, would stop the sound almost at once.
  vol.release = std::max(0.01, double{cents_to_factor(S(kReleaseVolEnv))});
  volume_envelope_.start(vol, sample_rate);

  // Modulation envelope.
  EnvelopeTimes mod;
  mod.delay = cents_to_factor(S(kDelayModEnv));
  // Harder notes attack faster: velocity 1 keeps the full time, velocity 127 takes 18/144, an
  // eighth of it.
  mod.attack = double{cents_to_factor(S(kAttackModEnv))} * (145 - v) / 144;
  mod.hold = double{cents_to_factor(S(kHoldModEnv))} * cents_to_factor(S(kKeynumToModEnvHold) * (60 - k));
  mod.decay = double{cents_to_factor(S(kDecayModEnv))} * cents_to_factor(S(kKeynumToModEnvDecay) * (60 - k));
  // Here sustain is a drop in tenths of a percent, so 250 gives a level of 0.75.
  mod.sustain = std::clamp((static_cast<float>(S(kSustainModEnv)) * -0.1f) / 100.0f + 1.0f, 0.0f, 1.0f);
  mod.release = cents_to_factor(S(kReleaseModEnv));
  modulation_envelope_.start(mod, sample_rate);

  // LFOs.
  vibrato_lfo_.start(cents_to_factor(S(kDelayVibLfo)), 8.176f * cents_to_factor(S(kFreqVibLfo)), sample_rate);
  modulation_lfo_.start(cents_to_factor(S(kDelayModLfo)), 8.176f * cents_to_factor(S(kFreqModLfo)), sample_rate);

  // Sample cursor.
  const int modes = I(kSampleModes);
  // Values other than 1 and 3 play the sample once, without a loop.
  cursor_.loop_mode = modes == 1 ? LoopMode::Continuous : modes == 3 ? LoopMode::UntilRelease : LoopMode::None;
  cursor_.looping = cursor_.loop_mode != LoopMode::None;
  const SamplePositions p = sample_positions(inst);
  cursor_.start = p.start;
  cursor_.end = p.end;
  cursor_.loop_start = p.loop_start;
  cursor_.loop_end = p.loop_end;
  // -1 means that the zone sets no root key, so the sample's own pitch applies.
  cursor_.root_key = static_cast<float>(I(kOverridingRootKey) == -1 ? inst.original_pitch : I(kOverridingRootKey));
  cursor_.tune = static_cast<float>(S(kCoarseTune)) +
                 static_cast<float>(S(kFineTune) + inst.pitch_correction) * 0.01f;
  // Semitones per key: 100 gives 1, and 0 plays the same pitch on all keys.
  cursor_.scale = static_cast<float>(S(kScaleTuning)) * 0.01f;
  cursor_.rate_ratio = static_cast<float>(inst.sample_rate) / static_cast<float>(sample_rate);
  // Widened before the shift, since a large start would overflow 32 bits once the fraction bits
  // are added.
  cursor_.position = int64_t{p.start} << SampleCursor::kFractionBits;

  // Filter.
  filter_.clear(sample_rate);
  // update_filter() measures its per-block limit from this value, so it needs the start cutoff
  // before the first block.
  last_cutoff_ = start_cutoff_;
  if (start_cutoff_ < 0.499f * static_cast<float>(sample_rate)) filter_.set(start_cutoff_, resonance_);

  // Life.
  note_off_state_ = NoteOffState::Playing;
  fade_remaining_ = fade_total_ = 0;
  block_fading_ = false;
  played_ = 0;
  minimum_length_ = minimum_length;
  block_length_ = 0;
  gains_ = previous_gains_ = VoiceGains{};
  panned_for_ = -1;
  // No real pitch equals this, so the first step() recomputes instead of reusing the previous
  // note's step. The pan of -1 above forces update_pan() in the same way.
  last_pitch_ = -1e9f;
}

// A fade can be brought forward but not put off: a request at least as long as what remains is
// ignored. A total of 0 means that no fade is running.
void Voice::fade(uint64_t length) noexcept {
  if (length == 0) {
    silence();
  } else if (fade_total_ == 0) {
    fade_remaining_ = fade_total_ = length;
  } else if (length < fade_remaining_) {
    // Keep the present level and end `length` samples from now.
    const auto scaled = static_cast<unsigned __int128>(fade_total_) * length;
    // With 500 of 1000 samples left, a new length of 100 gives a total of 200, so the level stays
    // at 100/200. The product needs 128 bits because both factors may be large, and the divisor is
    // above `length`, hence not zero.
    fade_total_ = static_cast<uint64_t>((scaled + fade_remaining_ - 1) / fade_remaining_);
    fade_remaining_ = length;
  }
}

void Voice::start_release() noexcept {
  volume_envelope_.release();
  modulation_envelope_.release();
  // Without the loop the cursor can run on into the sample's tail. A Continuous loop stays on, and
  // the envelope ends the voice.
  if (cursor_.loop_mode == LoopMode::UntilRelease) cursor_.looping = false;
  note_off_state_ = NoteOffState::Released;
}

// Pitch is in fractional semitones. Key 72 on root 60 with scale 1 and no tuning gives 12/12, a
// ratio of 2 before the rate ratio. The scale also applies to bend and modulation, since they are
// summed into the pitch first.
[[gnu::always_inline]] inline int64_t Voice::step(const ChannelBlock& ch) noexcept {
  const float vibrato_depth = ch.wheel_vibrato + vib_lfo_to_pitch_;
  const float p = static_cast<float>(key_) + vibrato_depth * vibrato_lfo_.level() +
                  mod_lfo_to_pitch_ * modulation_lfo_.level() + mod_env_to_pitch_ * modulation_envelope_.level() +
                  ch.pitch;
  if (p == last_pitch_) return last_step_;
  const float ratio = fast_exp2(((p - cursor_.root_key) * cursor_.scale + cursor_.tune) / 12.0f) * cursor_.rate_ratio;
  last_pitch_ = p;
  last_step_ = SampleCursor::step_for(ratio);
  return last_step_;
}

[[gnu::always_inline]] inline void Voice::update_filter() noexcept {
  if (!cutoff_modulated_) return;
  const float cents = static_cast<float>(mod_lfo_to_cutoff_) * modulation_lfo_.level() +
                      static_cast<float>(mod_env_to_cutoff_) * modulation_envelope_.level();
  const float wanted = start_cutoff_ * fast_exp2(cents * (1.0f / 1200.0f));
  // The cutoff moves by at most an octave per block, which softens jumps in the coefficients: from
  // 1000 Hz towards 5000 it goes to 2000, 4000, then 5000.
  const float cutoff = std::clamp(wanted, 0.5f * last_cutoff_, 2.0f * last_cutoff_);
  // A held cutoff (an envelope at its sustain, say) keeps the coefficients it has.
  if (cutoff == last_cutoff_) return;
  last_cutoff_ = cutoff;
  if (cutoff < 0.499f * static_cast<float>(sample_rate_)) {
    filter_.set(cutoff, resonance_);
  } else {
    filter_.switch_off();
  }
}

[[gnu::always_inline]] inline void Voice::count_fade(int n) noexcept {
  block_fading_ = fade_total_ != 0;
  if (!block_fading_) return;
  // Taken before this block is counted off, since the factors start at its first sample. With 100
  // of 200 left and n = 64, the block starts from 99 and 36 remain.
  block_fade_from_ = fade_remaining_ == 0 ? -1.0f : static_cast<float>(fade_remaining_ - 1);
  block_fade_scale_ = 1.0f / static_cast<float>(fade_total_);
  // The count is unsigned, so the last, partly used block is capped to stop it wrapping below 0.
  fade_remaining_ -= std::min<uint64_t>(fade_remaining_, static_cast<uint64_t>(n));
}

void Voice::update_pan(int channel_pan) noexcept {
  panned_for_ = channel_pan;
  // Channel pan 16383 maps to 100, and the sum with the voice's pan becomes an angle where 100 is
  // a quarter turn. The middle gives cos = sin = 0.707, so left² + right² stays 1. Pans that add
  // up past either end are held hard to that side.
  const float angle = (static_cast<float>(channel_pan) * 0.006103888f - 50.0f + pan_ + 50.0f) * 0.015707964f;
  if (angle <= 0) {
    pan_left_ = 1;
    pan_right_ = 0;
  } else if (angle >= 1.5707964f) {
    pan_left_ = 0;
    pan_right_ = 1;
  } else {
    pan_left_ = std::cos(angle);
    pan_right_ = std::sin(angle);
  }
}

[[gnu::always_inline]] inline void Voice::update_gains(int n, const ChannelBlock& ch) noexcept {
  previous_gains_ = gains_;
  float mix = ch.level * note_gain_ * volume_envelope_.level();
  // 0.1661 is log2(10) / 20, which turns decibels into a power of two: +6 dB gives about 2.
  if (mod_lfo_to_volume_on_) mix *= fast_exp2(mod_lfo_to_volume_ * modulation_lfo_.level() * 0.16609640f);
  if (ch.channel->pan != panned_for_) update_pan(ch.channel->pan);
  gains_.left = mix * pan_left_;
  gains_.right = mix * pan_right_;
  gains_.reverb = std::clamp(ch.reverb + reverb_send_, 0.0f, 1.0f);
  gains_.chorus = std::clamp(ch.chorus + chorus_send_, 0.0f, 1.0f);
  // On the first block both gain sets are equal, so there is no change from zero to smooth over.
  // This must be tested before `played_` moves on.
  if (played_ == 0) previous_gains_ = gains_;
  played_ += n;
}

[[gnu::always_inline]] inline bool Voice::render_sample(std::span<float> block, int n, const ChannelBlock& ch,
                                                       std::span<const int16_t> wave) noexcept {
  update_filter();
  const int64_t s = step(ch);
  const int written = cursor_.render(block, wave, s);
  // Only a block with no samples at all ends the voice; a partly filled one is still heard.
  if (written == 0) return false;
  // The sample ran out: silence for the rest, which the filter's tail still fills.
  std::fill(block.begin() + written, block.end(), 0.0f);
  cursor_.prefetch(wave.data(), s, n);
  return true;
}

// Early returns leave the block length at 0, so block() is empty for an ended voice.
bool Voice::prepare(int n, const ChannelBlock& ch, std::span<const int16_t> wave) noexcept {
  block_length_ = 0;
  // Finished fades and silenced voices end.
  if (fade_total_ != 0 && fade_remaining_ == 0) {
    // Also makes priority() report 0 for the finished voice.
    note_gain_ = 0;
    return false;
  }
  // 0.001 is -60 dB. silence() ends a voice through this test.
  if (note_gain_ < 0.001f) return false;

  // Release, once the minimum length has played and the pedal is up.
  if (note_off_state_ == NoteOffState::NoteOffRequested && played_ >= minimum_length_ && !ch.channel->hold_pedal) {
    start_release();
  }

  // Envelopes and LFOs at the block's end.
  if (!volume_envelope_.process(n)) return false;
  // Levels nobody reads this block are left for later; they depend on time alone.
  modulation_envelope_.process(n, uses_mod_env_);
  vibrato_lfo_.process(n, vib_lfo_to_pitch_ != 0 || ch.channel->modulation != 0);
  modulation_lfo_.process(n, uses_mod_lfo_);

  const std::span<float> block(buffer_, static_cast<size_t>(n));
  // Checked after the envelope has moved, so a block in which the delay runs out already plays the
  // sample from its first frame.
  if (waiting()) {
    // The sample waits out the delay and then plays from its start: read on
    // meanwhile, a slowly played sample would lose its own attack.
    std::fill(block.begin(), block.end(), 0.0f);
  } else if (!render_sample(block, n, ch, wave)) {
    return false;
  }

  count_fade(n);
  update_gains(n, ch);
  block_length_ = n;
  return true;
}

// Call after a successful prepare(). The block receives pointers into this voice, so the voice
// must stay in place until it is mixed.
void Voice::describe_block(VoiceBlock& b) noexcept {
  b.samples = buffer_;
  b.filter = &filter_.kernel();
  b.filtered = filter_.on();
  b.fading = block_fading_;
  b.fade_remaining_less_one = block_fade_from_;
  b.fade_one_over_total = block_fade_scale_;
}

bool Voice::process(int n, const Channel& ch, std::span<const int16_t> wave) noexcept {
  if (!prepare(n, ch, wave)) return false;
  const std::span<float> block(buffer_, static_cast<size_t>(n));
  // While the voice waits its filter has nothing to carry: its state is still clear.
  if (!waiting()) filter_.process(block);
  if (block_fading_) {
    // Uses the values count_fade() saved, because `fade_remaining_` has already moved past this
    // block. Fading after the filter keeps the fade out of the filter's state.
    for (size_t i = 0; i < block.size(); ++i) block[i] *= fade_factor(block_fade_from_, block_fade_scale_, i);
  }
  return true;
}

}  // namespace chordova::fontvoice
