// For tests: a small SoundFont 2 bank written byte by byte, whose chunks a
// test can change, replace or leave out to make a damaged bank.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace chordova::fontvoice::testing {

using Bytes = std::vector<unsigned char>;

// Low byte first, and only the low 16 bits survive: 480 (0x01E0) becomes E0 01. Taking an int lets
// negative generator values and samples through as two's complement, so -1 becomes FF FF.
inline void put_u16(Bytes& b, int v) {
  b.push_back(static_cast<unsigned char>(v & 0xFF));
  b.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}
inline void put_u32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xFF));
}
// Fills exactly `size` bytes: short text is padded with zeros, and text of `size` or more is cut
// and gets no terminator.
inline void put_text(Bytes& b, const std::string& s, size_t size) {
  for (size_t i = 0; i < size; ++i) b.push_back(i < s.size() ? static_cast<unsigned char>(s[i]) : 0);
}
inline void put_chunk(Bytes& b, const std::string& id, const Bytes& body) {
  put_text(b, id, 4);
  put_u32(b, static_cast<uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
}

// `bag` is the index of the preset's first zone. Its zones end where the next record's begin, so
// the list needs a closing record.
struct TestPreset {
  std::string name;
  int patch = 0, bank = 0, bag = 0;
};
struct TestInstrument {
  std::string name;
  int bag = 0;
};
// Positions count samples from the start of "smpl", not bytes.
struct TestSample {
  std::string name;
  uint32_t start = 0, end = 0, loop_start = 0, loop_end = 0, rate = 48000;
  int pitch = 60, correction = 0;
};
struct TestGen {
  int type = 0, value = 0;
};

// Edit the fields, then call bytes(). It rebuilds all chunks and sizes from their current values,
// so a changed list still gets a matching size field.
struct TestBank {
  std::vector<std::pair<std::string, Bytes>> info = {{"ifil", {2, 0, 1, 0}}, {"INAM", {'T', 'e', 's', 't', 0, 0}}};
  std::vector<int16_t> samples;
  // The "EOP" record is written like the others and closes "Sine" at bag 1. A test that replaces
  // this list supplies its own closing record.
  std::vector<TestPreset> presets = {{"Sine", 0, 0, 0}, {"EOP", 0, 0, 1}};
  // Empty bag lists get one zone holding every generator.
  std::vector<std::pair<int, int>> preset_bags;
  std::vector<TestGen> preset_gens = {{41, 0}};
  std::vector<TestInstrument> instruments = {{"Sine", 0}, {"EOI", 1}};
  std::vector<std::pair<int, int>> instrument_bags;
  // The sample generator (53) comes last because the format ends an instrument zone with it.
  std::vector<TestGen> instrument_gens = {{54, 1}, {53, 0}};
  std::vector<TestSample> headers = {{"Sine", 0, 1000, 100, 900, 48000, 60, 0}};
  // Replaces the body of a list's sub-chunk ("phdr", "smpl", ...); nullopt leaves it out.
  std::map<std::string, std::optional<Bytes>> override;
  // Raw bytes appended inside the preset-data list (after "shdr").
  Bytes extra_pdta;
  std::string form = "sfbk";

  TestBank() {
    // A 480 Hz sine at 48000 Hz: 100 samples per period, so the loop 100..900 is seamless.
    samples.resize(1046, 0);
    // Elements 1000 to 1045 stay zero, leaving 46 silent samples behind the header's end at 1000.
    for (int i = 0; i < 1000; ++i) samples[i] = static_cast<int16_t>(std::lround(16000 * std::sin(2 * M_PI * i / 100.0)));
  }

  // An override holding empty Bytes still writes a chunk, of size 0, while nullopt writes nothing
  // at all.
  Bytes sub(const std::string& id, const Bytes& body) const {
    Bytes out;
    auto it = override.find(id);
    if (it == override.end()) {
      put_chunk(out, id, body);
    } else if (it->second) {
      put_chunk(out, id, *it->second);
    }
    return out;
  }

  // The four type letters count towards the size: 10 bytes of content give a LIST size of 14.
  static Bytes list(const std::string& type, const Bytes& content) {
    Bytes body;
    put_text(body, type, 4);
    body.insert(body.end(), content.begin(), content.end());
    Bytes out;
    put_chunk(out, "LIST", body);
    return out;
  }

  static Bytes gens(const std::vector<TestGen>& g) {
    Bytes b;
    for (const TestGen& x : g) {
      put_u16(b, x.type);
      put_u16(b, x.value);
    }
    put_u32(b, 0);  // terminal record
    return b;
  }

  // `generators` leaves out the terminal record that gens() adds. Two generators give bags 0 and
  // 2: zone 0 owns generators 0 and 1, and the second bag only closes it. A list passed in needs
  // its own closing bag.
  static Bytes bags(std::vector<std::pair<int, int>> z, size_t generators) {
    if (z.empty()) z = {{0, 0}, {static_cast<int>(generators), 0}};
    Bytes b;
    for (auto [g, m] : z) {
      put_u16(b, g);
      put_u16(b, m);
    }
    return b;
  }

  // These chunks bypass sub(), so `override` does not reach them; change `info` instead.
  Bytes info_list() const {
    Bytes content;
    for (const auto& [id, body] : info) put_chunk(content, id, body);
    return list("INFO", content);
  }

  Bytes sample_list() const {
    Bytes smpl;
    for (int16_t s : samples) put_u16(smpl, s);
    return list("sdta", sub("smpl", smpl));
  }

  Bytes preset_list() const {
    Bytes phdr, inst, shdr;
    for (const TestPreset& p : presets) {
      put_text(phdr, p.name, 20);
      put_u16(phdr, p.patch);
      put_u16(phdr, p.bank);
      put_u16(phdr, p.bag);
      put_u32(phdr, 0);
      put_u32(phdr, 0);
      put_u32(phdr, 0);
    }
    for (const TestInstrument& i : instruments) {
      put_text(inst, i.name, 20);
      put_u16(inst, i.bag);
    }
    std::vector<TestSample> all = headers;
    // The closing record goes on a copy, so `headers` holds real samples only, unlike `presets`
    // and `instruments`.
    all.push_back({"EOS"});
    for (const TestSample& s : all) {
      put_text(shdr, s.name, 20);
      put_u32(shdr, s.start);
      put_u32(shdr, s.end);
      put_u32(shdr, s.loop_start);
      put_u32(shdr, s.loop_end);
      put_u32(shdr, s.rate);
      shdr.push_back(static_cast<unsigned char>(s.pitch));
      // Stored as a signed byte: -5 becomes FB.
      shdr.push_back(static_cast<unsigned char>(static_cast<int8_t>(s.correction)));
      put_u16(shdr, 0);
      put_u16(shdr, 1);
    }
    Bytes content;
    // The format fixes this order. The two 10-byte zero chunks are lone terminal modulator
    // records, matching the modulator index 0 in the default bags.
    for (const Bytes& part : {sub("phdr", phdr), sub("pbag", bags(preset_bags, preset_gens.size())), sub("pmod", Bytes(10, 0)),
                              sub("pgen", gens(preset_gens)), sub("inst", inst), sub("ibag", bags(instrument_bags, instrument_gens.size())),
                              sub("imod", Bytes(10, 0)), sub("igen", gens(instrument_gens)), sub("shdr", shdr)}) {
      content.insert(content.end(), part.begin(), part.end());
    }
    content.insert(content.end(), extra_pdta.begin(), extra_pdta.end());
    return list("pdta", content);
  }

  // Sizes come out right because the lists are finished before the RIFF header that counts them is
  // written.
  Bytes bytes() const {
    Bytes body;
    put_text(body, form, 4);
    for (const Bytes& part : {info_list(), sample_list(), preset_list()}) body.insert(body.end(), part.begin(), part.end());
    Bytes out;
    put_chunk(out, "RIFF", body);
    return out;
  }
};

}  // namespace chordova::fontvoice::testing
