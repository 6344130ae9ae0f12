/*
 * Pins the values create_app_context builds and what window_config and css_colour derive from
 * them. The literals repeat settings and build definitions, so a new version or window size has to
 * be entered here as well.
 */
#include "ui/app_context.h"

#include <glib.h>
#include <gtest/gtest.h>

namespace chordova::ui {
namespace {

TEST(AppContext, OneMainWindowWithTheFixedSettings) {
  AppContext context = create_app_context();
  EXPECT_EQ(context.product_name, "Chordova");
  EXPECT_EQ(context.version, "0.9.0");
  EXPECT_EQ(context.identifier, "com.kelvory.chordova.desktop");
  // Fatal, because windows[0] is read next.
  ASSERT_EQ(context.windows.size(), 1u);
  platform::WindowConfig window = window_config(context.windows[0]);
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.title, "Chordova");
  EXPECT_EQ(std::pair(window.width, window.height), std::pair(1638, 989));
  EXPECT_EQ(std::pair(window.min_width, window.min_height), std::pair(960, 600));
  EXPECT_TRUE(window.center);
  // 28 is 1c and 30 is 1e in hexadecimal; the alpha of 255 is dropped.
  EXPECT_EQ(window.background_colour, "#1c1c1e");
  EXPECT_FALSE(context.windows[0].create);
}

TEST(AppContext, PolicyHasTheSixDirectives) {
  AppContext context = create_app_context();
  std::vector<std::string> names;
  for (const auto& [name, sources] : context.security_policy) names.push_back(name);
  // The map yields its names in alphabetical order. script-src and style-src are absent because
  // they are added for each response.
  EXPECT_EQ(names, (std::vector<std::string>{"base-uri", "connect-src", "default-src", "img-src", "object-src", "worker-src"}));
}

TEST(AppContext, UpdaterKeyIsAMinisignPublicKeyFile) {
  AppContext context = create_app_context();
  ASSERT_EQ(context.updater.pubkey.size(), 152u);
  EXPECT_TRUE(context.updater.require_signed_version);
  gsize length = 0;
  guchar* decoded = g_base64_decode(context.updater.pubkey.c_str(), &length);
  std::string text(reinterpret_cast<char*>(decoded), length);
  // The decoded buffer belongs to the caller; text already holds a copy.
  g_free(decoded);
  auto newline = text.find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_TRUE(text.starts_with("untrusted comment:"));
  std::string key_line = text.substr(newline + 1);
  ASSERT_TRUE(key_line.ends_with("\n"));
  key_line.pop_back();
  guchar* key = g_base64_decode(key_line.c_str(), &length);
  EXPECT_EQ(length, 42u);  // "Ed", key id, Ed25519 key
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 2), "Ed");
  g_free(key);
}

TEST(AppContext, ColourText) {
  // 0 and 15 check that each channel is padded to two digits.
  EXPECT_EQ(css_colour({0, 15, 255, 255}), "#000fff");
}

}  // namespace
}  // namespace chordova::ui
