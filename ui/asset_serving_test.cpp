/*
 * Tests the embedded asset table and the responses built from it. The table tests decompress the
 * stored files to check their names, their imports and the hashes listed for the policy. The
 * serving tests call serve_asset and its helpers and compare keys, bodies and headers. File names
 * carry a changing eight-character part, so the helpers find keys by beginning and ending instead
 * of spelling them out.
 */
#include "ui/asset_serving.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/test_log_capture.h"
#include "ui/asset_table.h"

namespace chordova::ui {
namespace {

// Hashes the decompressed bytes and returns them as a policy source, single quotes included, so
// that the result can be compared directly with an entry of script_hashes.
std::string sha256_source(const std::string& bytes) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  guint8 digest[32];
  // Passed in as the room in digest and set by the call to the number of bytes written.
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* text = g_base64_encode(digest, length);
  std::string source = "'sha256-" + std::string(text) + "'";
  g_free(text);
  return source;
}

// Only names beginning with "/assets/index-" count, which picks the program's own script or style
// sheet among the many files with that ending. The result is empty when there is none.
std::string key_ending(std::string_view extension) {
  for (const AssetEntry& entry : asset_entries()) {
    if (entry.key.size() > extension.size() && entry.key.substr(entry.key.size() - extension.size()) == extension &&
        entry.key.starts_with("/assets/index-"))
      return std::string(entry.key);
  }
  return {};
}

// A header that is absent and one that is empty both give "", which the tests use to check for
// absence.
std::string header(const ServedAsset& served, std::string_view name) {
  for (const auto& [key, value] : served.headers)
    if (key == name) return value;
  return {};
}

TEST(AssetTable, EveryEntryIsABrotliStreamOfItsFile) {
  // Without this an empty table would pass, as the loop would have nothing to check.
  ASSERT_NE(find_stored_asset("/index.html"), nullptr);
  for (const AssetEntry& entry : asset_entries()) {
    auto plain = brotli_decompress(entry.stored);
    ASSERT_TRUE(plain) << entry.key;
    EXPECT_FALSE(plain->empty()) << entry.key;
  }
}

TEST(AssetTable, HoldsTheInterfaceFiles) {
  const std::regex shapes[] = {
      std::regex(R"(/index\.html)"),
      std::regex(R"(/assets/index-[A-Za-z0-9_-]{8}\.js)"),
      // React apart from the program, and the bundler's helpers they share.
      std::regex(R"(/assets/react-[A-Za-z0-9_-]{8}\.js)"),
      std::regex(R"(/assets/rolldown-runtime-[A-Za-z0-9_-]{8}\.js)"),
      std::regex(R"(/assets/ChordsScreen-[A-Za-z0-9_-]{8}\.js)"),
      std::regex(R"(/assets/LibraryScreens-[A-Za-z0-9_-]{8}\.js)"),
      // The theory code the library screens and the Chords and Scales screens share.
      std::regex(R"(/assets/Segments-[A-Za-z0-9_-]{8}\.js)"),
      // The chord diagrams and the chart's voicings, shared by the PickChord dialog and the chord tiles.
      std::regex(R"(/assets/chart_voicings-[A-Za-z0-9_-]{8}\.js)"),
      // The chord tiles, the timeline and its player, shared by the Chords and Scales screens.
      std::regex(R"(/assets/ChordTile-[A-Za-z0-9_-]{8}\.js)"),
      std::regex(R"(/assets/TabsScreen-[A-Za-z0-9_-]{8}\.js)"),
      // Today, the first screen, and the screens that share its pieces: none of them brings the tab reader.
      std::regex(R"(/assets/TodayScreen-[A-Za-z0-9_-]{8}\.js)"),
      std::regex(R"(/assets/ProgressScreen-[A-Za-z0-9_-]{8}\.js)"),
      std::regex(R"(/assets/progress_view-[A-Za-z0-9_-]{8}\.js)"),
      std::regex(R"(/assets/scales-[A-Za-z0-9_-]{8}\.js)"),
      std::regex(R"(/assets/voicings-[A-Za-z0-9_-]{8}\.js)"),
      // The installed packs and the reference sound, shared by every screen that sounds.
      std::regex(R"(/assets/shared_sound-[A-Za-z0-9_-]{8}\.js)"),
      // The worker the tab screen opens tabs in.
      std::regex(R"(/assets/tab_open_worker-[A-Za-z0-9_-]{8}\.js)"),
      std::regex(R"(/assets/ScalesScreen-[A-Za-z0-9_-]{8}\.js)"),
      std::regex(R"(/assets/ScalePicker-[A-Za-z0-9_-]{8}\.js)"),
      // The tuning menus and the Scales screen's settings, shared by the screens that pick a tuning or open Scales.
      std::regex(R"(/assets/open_scales-[A-Za-z0-9_-]{8}\.js)"),
      // The tool screens and their parts, loaded when first shown.
      std::regex(R"(/assets/TunerScreen-[A-Za-z0-9_-]{8}\.js)"),
      std::regex(R"(/assets/MetronomeScreen-[A-Za-z0-9_-]{8}\.js)"),
      std::regex(R"(/assets/MetronomeControls-[A-Za-z0-9_-]{8}\.js)"),
      std::regex(R"(/assets/metronome_model-[A-Za-z0-9_-]{8}\.js)"),
      std::regex(R"(/assets/PresetsColumn-[A-Za-z0-9_-]{8}\.js)"),
      std::regex(R"(/assets/NumberField-[A-Za-z0-9_-]{8}\.js)"),
      std::regex(R"(/assets/Licences-[A-Za-z0-9_-]{8}\.js)"),
      // Settings, the report sheets, the update and import dialogs: closed at the start, loaded after it.
      std::regex(R"(/assets/Overlays-[A-Za-z0-9_-]{8}\.js)"),
      // Pieces shared by several of the modules above.
      std::regex(R"(/assets/Choices-[A-Za-z0-9_-]{8}\.js)"),
      std::regex(R"(/assets/column_model-[A-Za-z0-9_-]{8}\.js)"),
      std::regex(R"(/assets/LibraryColumn-[A-Za-z0-9_-]{8}\.js)"),
      std::regex(R"(/assets/engine-[A-Za-z0-9_-]{8}\.js)"),
      std::regex(R"(/assets/import_state-[A-Za-z0-9_-]{8}\.js)"),
      std::regex(R"(/assets/mutationObserver-[A-Za-z0-9_-]{8}\.js)"),
      std::regex(R"(/assets/name_rank-[A-Za-z0-9_-]{8}\.js)"),
      std::regex(R"(/assets/open_now-[A-Za-z0-9_-]{8}\.js)"),
      std::regex(R"(/assets/own_tunings-[A-Za-z0-9_-]{8}\.js)"),
      std::regex(R"(/assets/tuning_choice-[A-Za-z0-9_-]{8}\.js)"),
      std::regex(R"(/assets/tunings-[A-Za-z0-9_-]{8}\.js)"),
      // Interface packages shared by several modules, named after the package.
      std::regex(R"(/assets/react-dialog-[A-Za-z0-9_-]{8}\.js)"),
      std::regex(R"(/assets/react-focus-guards-[A-Za-z0-9_-]{8}\.js)"),
      std::regex(R"(/assets/react-switch-[A-Za-z0-9_-]{8}\.js)"),
      std::regex(R"(/assets/index-[A-Za-z0-9_-]{8}\.css)"),
      std::regex(R"(/assets/chordova-icon-[A-Za-z0-9_-]{8}\.png)"),
      std::regex(R"(/assets/_virtual_licences-[A-Za-z0-9_-]{8}\.js)"),
      std::regex(R"(/assets/Bravura-[A-Za-z0-9_-]{8}\.woff2)"),
  };
  // Equal counts, together with one match for each pattern, make an added, dropped or renamed file
  // fail here. The pattern list must be updated along with the interface's modules.
  ASSERT_EQ(asset_entries().size(), std::size(shapes));
  for (const std::regex& shape : shapes) {
    int matches = 0;
    // regex_match must cover the whole key. With exactly eight characters before the extension,
    // the "react-" pattern does not take in a longer name such as "react-dialog-" and its suffix.
    for (const AssetEntry& entry : asset_entries()) matches += std::regex_match(std::string(entry.key), shape);
    EXPECT_EQ(matches, 1);
  }
}

// The key of the one script whose name begins with `name` and a dash.
std::string script_named(std::string_view name) {
  for (const AssetEntry& entry : asset_entries()) {
    const std::string_view key = entry.key;
    // The first test guarantees the eight characters of "/assets/" that substr(8) drops.
    if (key.starts_with("/assets/") && key.substr(8).starts_with(std::string(name) + "-") && key.ends_with(".js"))
      return std::string(key);
  }
  return {};
}

// `key` and every script it imports, directly or not, by its static imports.
std::set<std::string> loaded_with(const std::string& key) {
  std::set<std::string> loaded;
  std::vector<std::string> waiting{key};
  // Matches import and from followed directly by a quoted "./" name. A dynamic import has a
  // parenthesis before the quote and is passed over, so modules loaded on demand stay out of the
  // set.
  const std::regex imported(R"re((?:from|import)\s*"\./([^"]+\.js)")re");
  while (!waiting.empty()) {
    const std::string next = waiting.back();
    waiting.pop_back();
    // insert reports false for a key already seen, which ends the walk even when modules import
    // each other in a circle.
    if (!loaded.insert(next).second) continue;
    const AssetEntry* entry = find_stored_asset(next);
    // The unknown key stays in the set, so a test that looks up each member can name it.
    if (!entry) continue;
    // Kept in a variable because the regex iterator refers into the text while it runs.
    const std::string text = *brotli_decompress(entry->stored);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), imported); it != std::sregex_iterator(); ++it)
      waiting.push_back("/assets/" + (*it)[1].str());
  }
  return loaded;
}

// Follows static imports from the program and from each screen to see which scripts come along. It
// checks the preload list, which modules are marked for compiling at load, and that the score
// library's name turns up only behind the library screens.
TEST(AssetTable, OnlyTheLibraryScreensBringTheScoreLibrary) {
  // The start: the program and the first screen's modules, which the document preloads.
  const std::string document = *brotli_decompress(find_stored_asset("/index.html")->stored);
  std::vector<std::string> preloaded;
  // The pattern fixes the order of the attributes, so it fits the stored document. A served copy
  // has a nonce right after "<link" and would not match.
  const std::regex preload(R"re(<link rel="modulepreload" crossorigin="" href="([^"]+)">)re");
  for (auto it = std::sregex_iterator(document.begin(), document.end(), preload); it != std::sregex_iterator(); ++it)
    preloaded.push_back((*it)[1].str());
  ASSERT_FALSE(preloaded.empty()) << document;
  // Exactly what the program and Today import, the program itself aside.
  const std::string program_key = key_ending(".js");
  const std::set<std::string> program = loaded_with(program_key);
  std::set<std::string> first = program;
  for (const std::string& key : loaded_with(script_named("TodayScreen"))) first.insert(key);
  std::set<std::string> expected = first;
  expected.erase(program_key);
  // Compared as sets, so the order of the preload links does not matter, but one too many or too
  // few fails.
  EXPECT_EQ(std::set<std::string>(preloaded.begin(), preloaded.end()), expected);
  // Shows that the walk really followed imports; a pattern that matched nothing would leave the
  // sets nearly empty.
  EXPECT_TRUE(first.contains(script_named("react")));
  // What the first frame runs is compiled whole as it arrives; what loads later is not.
  const auto compiled_whole = [](const std::string& key) {
    // The marker has to be the very first line of the script; further down it would not satisfy
    // starts_with.
    return brotli_decompress(find_stored_asset(key)->stored)->starts_with("//# allFunctionsCalledOnLoad\n");
  };
  for (const std::string& key : first) EXPECT_TRUE(compiled_whole(key)) << key;
  for (const char* later : {"LibraryScreens", "Overlays", "ChordsScreen"}) EXPECT_FALSE(compiled_whole(script_named(later))) << later;
  // Nor what is shown only later: the tool screens, the presets, the licences and the closed dialogs.
  for (const char* later : {"TunerScreen", "MetronomeScreen", "PresetsColumn", "Licences", "Overlays"}) {
    // script_named gives "" for an unknown name, and "" is in no set, so the next check would pass
    // for a module that no longer exists.
    ASSERT_FALSE(script_named(later).empty()) << later;
    EXPECT_FALSE(first.contains(script_named(later))) << later;
  }

  // Each case holds everything loaded for one screen and whether the score library may be among
  // it.
  struct Case {
    std::string what;
    std::set<std::string> loaded;
    bool score_library;
  } cases[] = {
      {"the start", first, false},
      {"Chords", loaded_with(script_named("ChordsScreen")), false},
      {"Scales", loaded_with(script_named("ScalesScreen")), false},
      {"Progress", loaded_with(script_named("ProgressScreen")), false},
      {"the library screens", loaded_with(script_named("LibraryScreens")), true},
  };
  for (const Case& c : cases) {
    bool found = false;
    for (const std::string& key : c.loaded) {
      // Fatal, because the next line dereferences the entry. It also catches an import that names
      // a file absent from the table.
      ASSERT_NE(find_stored_asset(key), nullptr) << key << " in " << c.what;
      // The library is recognised by its name in the decompressed text, so one script containing
      // it is enough to mark the whole set.
      found = found || brotli_decompress(find_stored_asset(key)->stored)->find("alphaTab") != std::string::npos;
    }
    EXPECT_EQ(found, c.score_library) << c.what;
  }
}

TEST(AssetTable, ScriptHashesMatchTheScriptsWithTheProgramFirst) {
  std::vector<std::string> scripts;
  for (const AssetEntry& entry : asset_entries()) {
    if (entry.key.ends_with(".js")) scripts.push_back(sha256_source(*brotli_decompress(entry.stored)));
  }
  // The count is checked along with membership, so a hash left over from a removed script cannot
  // hide.
  ASSERT_EQ(script_hashes().size(), scripts.size());
  std::set<std::string> expected(scripts.begin(), scripts.end());
  for (std::string_view hash : script_hashes()) EXPECT_TRUE(expected.count(std::string(hash))) << hash;

  const std::string program = key_ending(".js");
  ASSERT_FALSE(program.empty());
  // The policy writes script_hashes in the order given, so this position puts the program's hash
  // first in script-src.
  EXPECT_EQ(script_hashes()[0], sha256_source(*brotli_decompress(find_stored_asset(program)->stored)));
  // The modules loaded on demand follow, by name.
  std::vector<std::string> on_demand;
  for (const AssetEntry& entry : asset_entries()) {
    if (entry.key.ends_with(".js") && std::string(entry.key) != program) on_demand.push_back(std::string(entry.key));
  }
  // Sorted here so that the expected order does not depend on the order of the table.
  std::sort(on_demand.begin(), on_demand.end());
  ASSERT_FALSE(on_demand.empty());
  ASSERT_EQ(script_hashes().size(), 1 + on_demand.size());
  // Shifted by one, since index 0 is the program.
  for (std::size_t i = 0; i < on_demand.size(); ++i)
    EXPECT_EQ(script_hashes()[i + 1], sha256_source(*brotli_decompress(find_stored_asset(on_demand[i])->stored))) << on_demand[i];
  ASSERT_EQ(inline_script_hashes().size(), 1u);
  // The only document listed has no inline script hashes, so its policy allows scripts by file
  // hash and nonce.
  EXPECT_TRUE(inline_script_hashes()[0].hashes.empty());
}

// Covers an exact key, the added ".html", the fall back to the entry document, and the empty path
// treated as "/".
TEST(AssetServing, PathsAndFallbacks) {
  const std::string program = key_ending(".js");
  const std::string style = key_ending(".css");
  struct Case {
    std::string path, key, media_type;
  } cases[] = {
      {"/", "/index.html", "text/html; charset=utf-8"},
      {"", "/index.html", "text/html; charset=utf-8"},
      {"/index", "/index.html", "text/html; charset=utf-8"},
      {"/library/tabs", "/index.html", "text/html; charset=utf-8"},
      {"/assets/", "/index.html", "text/html; charset=utf-8"},
      {program, program, "text/javascript; charset=utf-8"},
      {style, style, "text/css; charset=utf-8"},
  };
  for (const Case& c : cases) {
    ServedAsset served = serve_asset(c.path);
    EXPECT_EQ(served.status, 200) << c.path;
    EXPECT_EQ(served.key, c.key) << c.path;
    EXPECT_EQ(served.media_type, c.media_type) << c.path;
    // The two sides are equal only if the policy is present for the document and absent for the
    // script and the style sheet.
    EXPECT_EQ(header(served, "Content-Security-Policy").empty(), c.key != "/index.html") << c.path;
  }
  // The default options leave Brotli off, so the body must be the plain text.
  EXPECT_EQ(serve_asset(program).body, *brotli_decompress(find_stored_asset(program)->stored));
}

TEST(AssetServing, ABrotliClientGetsTheStoredStreamOfEveryFileButDocuments) {
  const std::string program = key_ending(".js");
  // The empty braces are the extra connect sources; true is the Brotli flag.
  const ServedAsset packed = serve_asset(program, ServeOptions{{}, true});
  const AssetEntry* entry = find_stored_asset(program);
  // Byte for byte the stored stream, with no unpacking and repacking on the way.
  EXPECT_EQ(packed.body, std::string(reinterpret_cast<const char*>(entry->stored.data()), entry->stored.size()));
  EXPECT_EQ(packed.media_type, "text/javascript; charset=utf-8");
  EXPECT_EQ(header(packed, "Content-Encoding"), "br");
  EXPECT_EQ(header(packed, "Cache-Control"), "public, max-age=31536000, immutable");
  // The plain form and the packed form share one address, so a cache needs to be told what the
  // answer depends on.
  EXPECT_EQ(header(packed, "Vary"), "Accept-Encoding");

  const ServedAsset plain = serve_asset(program);
  // A plain body must not be labelled as Brotli, or the browser would try to decode it.
  EXPECT_EQ(header(plain, "Content-Encoding"), "");
  EXPECT_EQ(header(plain, "Cache-Control"), "public, max-age=31536000, immutable");

  // The document carries its own nonce: decompressed, never kept.
  const ServedAsset document = serve_asset("/", ServeOptions{{}, true});
  EXPECT_EQ(header(document, "Content-Encoding"), "");
  EXPECT_EQ(header(document, "Cache-Control"), "no-store");
  // Readable markup in the body shows that the document was unpacked although the client takes
  // Brotli.
  EXPECT_NE(document.body.find("<div id=\"root\"></div>"), std::string::npos);
}

// Covers letter case, spaces and tabs around items, refusal by a zero q, and names that merely
// contain "br".
TEST(AssetServing, AcceptEncodingAdmitsBrotli) {
  struct Case {
    const char* header;
    bool brotli;
  } cases[] = {
      {"gzip, deflate, br, zstd", true}, {"br", true},          {"BR;q=0.5", true},  {" gzip ,br ", true},
      {"br;q=1.0", true},                {"", false},           {"gzip, deflate", false}, {"br;q=0", false},
      {"gzip, br; q=0.000", false},      {"brotli, gzip", false}, {"x-br", false},  {"br;q=0.001", true},
  };
  for (const Case& c : cases) EXPECT_EQ(accepts_brotli(c.header), c.brotli) << c.header;
}

TEST(AssetServing, AMissingPathIsLoggedOnceAndTheDocumentNamesItsIcon) {
  base::TestLogCapture log("asset-missing");
  // Logged paths are remembered for the life of the process, so no other test in this program may
  // ask for this path first; the capture would then find no line. All five requests still get the
  // entry document.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(serve_asset("/no-such-file.ico").key, "/index.html");
  const std::string text = log.text();
  std::size_t lines = 0;
  // Each search starts one past the previous hit, so every occurrence is counted once.
  for (std::size_t at = text.find("asset /no-such-file.ico not found"); at != std::string::npos;
       at = text.find("asset /no-such-file.ico not found", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << text;
  EXPECT_NE(text.find("asset /no-such-file.ico not found, serving /index.html"), std::string::npos) << text;

  // The page names the program's icon, so the browser asks for no favicon.ico.
  const std::string document = serve_asset("/").body;
  std::smatch icon;
  // The match refers into document, which is why the body is kept in a named variable. The open
  // parts of the pattern leave room for the nonce attribute.
  ASSERT_TRUE(std::regex_search(document, icon, std::regex(R"re(<link[^>]* rel="icon"[^>]* href="([^"]+)")re")));
  EXPECT_EQ(serve_asset(icon[1].str()).media_type, "image/png");
  // The key equals the requested path only when the file itself answered; a fallback would report
  // "/index.html".
  EXPECT_EQ(serve_asset(icon[1].str()).key, icon[1].str());
}

// Reads the nonce out of the policy and looks for the same value in the body, then checks that a
// second response does not reuse it.
TEST(AssetServing, EntryDocumentCarriesItsOwnNonceInPolicyAndElements) {
  ServedAsset first = serve_asset("/");
  ServedAsset second = serve_asset("/index.html");
  const std::string policy = header(first, "Content-Security-Policy");

  std::smatch nonce;
  // Sixteen random bytes make 24 base64 characters, padding included.
  ASSERT_TRUE(std::regex_search(policy, nonce, std::regex("'nonce-([A-Za-z0-9+/=]{24})'")));
  const std::string attribute = "nonce=\"" + nonce[1].str() + "\"";
  // The attribute has to come directly after the tag name, where add_nonce puts it.
  EXPECT_NE(first.body.find("<script " + attribute), std::string::npos) << first.body;
  EXPECT_NE(first.body.find("<link " + attribute), std::string::npos) << first.body;
  EXPECT_EQ(header(second, "Content-Security-Policy").find(nonce[1].str()), std::string::npos);

  for (const char* part : {"base-uri 'none'", "object-src 'none'", "default-src 'self'", "img-src 'self' blob:",
                           "connect-src 'self'", "style-src 'nonce-", "worker-src 'self'"}) {
    EXPECT_NE(policy.find(part), std::string::npos) << part << " in " << policy;
  }
  // Nothing may stand between the directive's name and the program's hash, which fixes the order
  // hashes first, nonce last.
  EXPECT_NE(policy.find("script-src " + std::string(script_hashes()[0])), std::string::npos) << policy;
  // Rules out any keyword such as 'unsafe-inline' or 'unsafe-eval' in every directive at once.
  EXPECT_EQ(policy.find("unsafe"), std::string::npos);
}

TEST(AssetServing, ExtraConnectSourcesJoinThePolicy) {
  // Only the sources are given, so the Brotli flag keeps its default of false.
  ServedAsset served = serve_asset("/", ServeOptions{{"ws://127.0.0.1:5000"}});
  EXPECT_NE(header(served, "Content-Security-Policy").find("connect-src 'self' ws://127.0.0.1:5000"),
            std::string::npos);
}

TEST(AssetServing, NonceGoesOnScriptAndLinkElementsOnly) {
  struct Case {
    std::string html, expected;
  } cases[] = {
      {"<script src=\"/a.js\"></script>", "<script nonce=\"N\" src=\"/a.js\"></script>"},
      {"<SCRIPT>x</SCRIPT>", "<SCRIPT nonce=\"N\">x</SCRIPT>"},
      {"<link rel=\"stylesheet\" href=\"/a.css\">", "<link nonce=\"N\" rel=\"stylesheet\" href=\"/a.css\">"},
      {"<scripts><linkage><div>", "<scripts><linkage><div>"},
      {"text < 3 <", "text < 3 <"},
      {"<link", "<link"},
  };
  // A fixed short nonce keeps the expected text readable. The cases include an upper-case tag
  // whose spelling is kept, longer names that only begin like a tag, a bare "<" in text, and a tag
  // cut off at the end.
  for (const Case& c : cases) EXPECT_EQ(add_nonce(c.html, "N"), c.expected) << c.html;
}

TEST(AssetServing, BrokenStreamsAreRefused) {
  const AssetEntry* entry = find_stored_asset("/index.html");
  std::vector<unsigned char> bytes(entry->stored.begin(), entry->stored.end());
  // Without its last three bytes the decoder runs out of input before the stream ends.
  std::vector<unsigned char> cut(bytes.begin(), bytes.end() - 3);
  std::vector<unsigned char> trailing = bytes;
  // Here the stream itself is complete, and only the byte left over makes it fail.
  trailing.push_back(0);
  EXPECT_FALSE(brotli_decompress(cut));
  EXPECT_FALSE(brotli_decompress(trailing));
  // The unchanged copy must still unpack, which shows that the two failures come from the edits.
  EXPECT_TRUE(brotli_decompress(bytes));
}

// Includes an extension missing from the list, which must get the general binary type.
TEST(AssetServing, MediaTypes) {
  struct Case {
    const char* key;
    const char* type;
  } cases[] = {{"/a.png", "image/png"}, {"/f.woff2", "font/woff2"}, {"/x.bin", "application/octet-stream"},
               {"/m.js", "text/javascript; charset=utf-8"}};
  for (const Case& c : cases) EXPECT_EQ(media_type_for(c.key), c.type) << c.key;
}

}  // namespace
}  // namespace chordova::ui
