// Text helpers: Unicode White_Space trimming, scalar counting, lossy UTF-8
// decoding and full Unicode lower-casing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace chordova::base {

bool is_valid_utf8(std::string_view bytes);

// Trims characters with the Unicode White_Space property at both ends.
std::string_view trim_white_space(std::string_view text);

// Number of Unicode scalar values in valid UTF-8.
std::size_t scalar_count(std::string_view text);

// Invalid sequences become U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// The last component of a "/"-separated path, read as text: "." parts and
// trailing slashes are no components ("a/b/" and "a/b/." give "b"); none when
// there is no component or the last is "..".
std::optional<std::string_view> last_path_component(std::string_view path);

// Full lower-casing (one character may become several), locale-independent.
std::string to_lower_full(std::string_view text);

}  // namespace chordova::base
