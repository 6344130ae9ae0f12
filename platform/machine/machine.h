// Facts about the machine, answered as "key: value" lines under the keys the
// core reads them by: kern.osproductversion (from os-release), hw.model (the
// DMI product name), machdep.cpu.brand_string (the processor's model name)
// and hw.memsize (total memory in bytes). A fact that cannot be read gives no
// line. `root` stands for "/" so tests can point it at a fixture.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace chordova::platform {

inline constexpr std::string_view kOsVersionKey = "kern.osproductversion";
inline constexpr std::string_view kModelKey = "hw.model";
inline constexpr std::string_view kProcessorKey = "machdep.cpu.brand_string";
inline constexpr std::string_view kMemoryKey = "hw.memsize";

// One line per known key that could be read, in the order asked; unknown keys
// are passed by.
std::string machine_values(const std::vector<std::string_view>& keys,
                           const std::filesystem::path& root = "/");

}  // namespace chordova::platform
