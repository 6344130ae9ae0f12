/*
 * Parses, prints and orders semantic versions. parse_semver cuts the text into core, pre-release
 * and build, and checks each piece by the rules for its place; SemVer::text joins them again.
 * compare walks the same fields from major to build and hands the identifier lists to
 * compare_list. Numeric identifiers stay as text throughout, so their length is not limited by an
 * integer type.
 */
#include "app/updates/semver.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace chordova::app::updates {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Refuses "01" but takes "0". A number above the 64-bit range, such as 18446744073709551616, fails
// in from_chars instead of wrapping.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Gives at least one part, and empty ones between neighbouring separators: "1..2" becomes "1", ""
// and "2", so callers can refuse the gap. The parts point into the caller's text and must not
// outlive it.
std::vector<std::string_view> split(std::string_view s, char by) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = s.find(by);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

base::Expected<std::vector<std::string>, std::string> identifiers(std::string_view s, bool pre) {
  std::vector<std::string> out;
  for (std::string_view id : split(s, '.')) {
    if (id.empty()) return base::unexpected(std::string("empty identifier segment"));
    for (char c : id)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
        return base::unexpected(fmt::format("unexpected character {:?} in identifier", c));
    // Leading zeros are refused only in pre-release identifiers made of digits alone: "01" fails
    // there, while "01a" passes, as does "01" in a build part.
    if (pre && all_digits(id) && id.size() > 1 && id[0] == '0')
      return base::unexpected(std::string("invalid leading zero in pre-release identifier"));
    out.emplace_back(id);
  }
  return out;
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    // Longer digit strings are larger once leading zeros are set aside.
    std::string_view ta = a, tb = b;
    while (ta.size() > 1 && ta[0] == '0') ta.remove_prefix(1);
    while (tb.size() > 1 && tb[0] == '0') tb.remove_prefix(1);
    // Without leading zeros the longer number is the larger one, so "10" beats "9" although it is
    // less as text. At equal length the text order is the numeric order.
    if (ta.size() != tb.size()) return ta.size() <=> tb.size();
    if (auto c = ta.compare(tb); c != 0) return c <=> 0;
    // Equal values are told apart by their zeros, "1" before "01". For parsed versions this
    // matters only in build parts.
    return a.size() <=> b.size();
  }
  // A numeric identifier sorts before one with letters or hyphens, whatever its value.
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

// The first difference decides; if one list is the start of the other, the shorter comes first, so
// beta sorts before beta.2.
std::strong_ordering compare_list(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  return a.size() <=> b.size();
}

}  // namespace

std::string SemVer::text() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre.empty()) out += "-" + fmt::format("{}", fmt::join(pre, "."));
  if (!build.empty()) out += "+" + fmt::format("{}", fmt::join(build, "."));
  return out;
}

base::Expected<SemVer, std::string> parse_semver(std::string_view text) {
  if (text.empty()) return base::unexpected(std::string("empty string, expected a semver version"));
  std::string_view rest = text;
  std::string_view build, pre;
  // The build part is cut off before the search for "-", because it may contain hyphens itself:
  // 1.0.0+a-b has no pre-release. The first "-" of what is left starts the pre-release, which may
  // hold further ones.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    if (build.empty()) return base::unexpected(std::string("empty identifier segment"));
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    if (pre.empty()) return base::unexpected(std::string("empty identifier segment"));
  }
  std::vector<std::string_view> core = split(rest, '.');
  if (core.size() != 3) return base::unexpected(fmt::format("{:?} is not major.minor.patch", rest));
  SemVer v;
  std::uint64_t* slots[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    auto n = number(core[i]);
    if (!n) return base::unexpected(fmt::format("invalid version number {:?}", core[i]));
    *slots[i] = *n;
  }
  if (!pre.empty()) {
    auto ids = identifiers(pre, true);
    if (!ids) return base::unexpected(ids.error());
    v.pre = std::move(*ids);
  }
  if (!build.empty()) {
    auto ids = identifiers(build, false);
    if (!ids) return base::unexpected(ids.error());
    v.build = std::move(*ids);
  }
  return v;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release sorts after its pre-releases.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_list(a.pre, b.pre); c != 0) return c;
  // The build part decides last, so 1.0.0 sorts before 1.0.0+1 and the two do not compare as
  // equal.
  return compare_list(a.build, b.build);
}

}  // namespace chordova::app::updates
