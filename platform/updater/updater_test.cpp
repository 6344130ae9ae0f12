// The updater against a loopback HTTPS server with a CA and signing keys made
// for the run: signatures, unpacking, install, cut and refused downloads.
#include "platform/updater/updater.h"

#include <archive.h>
#include <archive_entry.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/test_temp_folder.h"
#include "testing/signer/minisign_signer.h"
#include "testing/tls_server.h"


namespace chordova::platform::updater {
namespace {
namespace fs = std::filesystem;
using chordova::testing::make_signing_key;
using chordova::testing::sign_minisign;
using chordova::testing::SigningKey;
using chordova::testing::to_base64;

// One member of a test archive. The defaults give an empty regular file; make_tgz uses content
// only for regular files and link only for symlinks, so a case fills in just what its type needs.
struct Entry {
  Entry(std::string p, mode_t t = AE_IFREG, std::string c = {}, std::string l = {})
      : path(std::move(p)), type(t), content(std::move(c)), link(std::move(l)) {}
  std::string path;
  mode_t type;
  std::string content;
  std::string link;
};

// Packs the entries into a gzip tar held in memory, in the order given. It takes names and link
// targets exactly as they stand, "..", absolute paths and devices included, because the unpacking
// tests need archives that have to be refused.
std::string make_tgz(const std::vector<Entry>& entries) {
  // The compressed archive has to fit in this fixed 4 MiB buffer (1 << 22 = 4194304 bytes). The
  // largest package here holds 4 MiB of one repeated letter, which gzip shrinks far below that.
  std::string out(1 << 22, '\0');
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.type == AE_IFDIR ? 0755 : 0755);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
    // Device 1,3 is /dev/null on Linux. Only a header is written for it, so building the archive
    // creates no device and needs no privileges.
    if (e.type == AE_IFCHR) archive_entry_set_rdev(entry, makedev(1, 3));
    // A tar header carries the size ahead of the data, so it must be known before
    // archive_write_header. Links, folders and devices have no data and must declare 0.
    archive_entry_set_size(entry, e.type == AE_IFREG ? static_cast<la_int64_t>(e.content.size()) : 0);
    archive_write_header(a, entry);
    if (e.type == AE_IFREG) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing flushes the compressor and the end of the archive. Only then does used hold the final
  // length, so the resize has to come after it.
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

// The smallest realistic package: the program, a data file and a relative link to its neighbour.
// The link stays inside the folder, so the same data also shows that harmless links are accepted.
// Passing another binary text gives a package with different bytes to sign.
std::string package(std::string_view binary = "#!/bin/sh\necho 1.4.0\n") {
  return make_tgz({{"bin/chordova", AE_IFREG, std::string(binary)},
                   {"share/chordova/notes.txt", AE_IFREG, "what changed"},
                   {"share/chordova/latest", AE_IFLNK, "", "notes.txt"}});
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sorted, because directory iteration has no defined order and the tests compare whole lists. A
// missing folder gives an empty list through the error code, so an expected empty listing holds
// whether the folder was never made or was emptied. Hidden names are listed too, which exposes
// leftover temporary files.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The plus sign must become %2B, since many servers read a bare plus in a query as a space and
// would see another version. Dots stay as they are, and so does the parameter without a value.
TEST(UpdaterFeed, PlaceholdersArePercentEncoded) {
  EXPECT_EQ(fill_placeholders("https://h/latest.json?first&os={{target}}&arch={{arch}}&v={{current_version}}",
                              "x86_64", "1.3.0+build.7"),
            "https://h/latest.json?first&os=linux&arch=x86_64&v=1.3.0%2Bbuild.7");
}

TEST(UpdaterFeed, Answers) {
  const std::string offer =
      R"({"version":"1.4.0","notes":"n","pub_date":"2026-12-01T00:00:00Z",)"
      R"("platforms":{"linux-x86_64":{"url":"https://h/p.tar.gz","signature":"c2ln"}}})";
  // The signature comes back just as the feed gave it; read_feed accepts it without checking it,
  // which is left to verify_package.
  auto found = read_feed(200, offer, "1.3.0");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->version, "1.4.0");
  EXPECT_EQ((*found)->url, "https://h/p.tar.gz");
  EXPECT_EQ((*found)->signature, "c2ln");

  struct Case {
    long status;
    std::string body;
    std::string running;
    std::optional<std::string> error;  // absent: no update
  };
  // The order of checks shows in these cases. 1.2.0 has no platforms at all and still counts as no
  // update, so the version is compared before the platform is looked up. "../../x" must fail as a
  // version because the version later names a folder under versions. A repeated key and text after
  // the closing brace are errors too, rather than being settled by picking one reading.
  const Case cases[] = {
      {204, "", "1.3.0", std::nullopt},
      {200, offer, "1.4.0", std::nullopt},
      {200, offer, "1.5.0", std::nullopt},
      {200, R"({"version":"1.2.0"})", "1.3.0", std::nullopt},
      {200, R"({"version":"../../x","platforms":{}})", "1.3.0", "the feed's version is not a version"},
      {200, R"({"version":"v1.4.0"})", "1.3.0", "the feed's version is not a version"},
      {200, R"({"version":"1.4.0","version":"1.5.0"})", "1.3.0", ""},
      {200, offer + " x", "1.3.0", ""},
      {200, "[]", "1.3.0", "the feed's answer is not an object"},
      {200, R"({"version":"1.4.0","platforms":{"linux-aarch64":{}}})", "1.3.0", "the feed offers nothing for linux-x86_64"},
      {200, R"({"version":"1.4.0","platforms":{"linux-x86_64":{"url":"http://h/p","signature":"s"}}})", "1.3.0",
       "the feed's package is not on HTTPS"},
      {503, "", "1.3.0", "the feed answered 503"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto answer = read_feed(c.status, c.body, c.running);
    // Having no update is a success holding an empty optional, so both layers are checked. Only a
    // real failure makes the outer result false.
    if (!c.error) {
      ASSERT_TRUE(answer);
      EXPECT_FALSE(*answer);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().kind, ErrorKind::feed);
      // An empty expected text means that any wording will do and only the error kind counts, as
      // for the JSON syntax failures.
      if (!c.error->empty()) {
        EXPECT_EQ(answer.error().text, *c.error);
      }
    }
  }
}

TEST(UpdaterSignature, EveryTamperingIsASignatureProblem) {
  base::TestTempFolder folder;
  const SigningKey key = make_signing_key();
  const SigningKey other = make_signing_key();
  // 152 base64 characters hold at most 114 bytes. The key line takes 56 of them, encoding 2
  // algorithm bytes, 8 bytes of key id and 32 bytes of Ed25519 key; the comment line and line ends
  // fill the rest.
  EXPECT_EQ(key.pubkey.size(), 152u);
  const std::string data = package();
  const fs::path file = folder / "p.tar.gz";
  base::write_test_file(file, data);
  std::string flipped = data;
  // One changed bit keeps the length the same, so only the signature can reveal it.
  flipped[flipped.size() / 2] ^= 1;
  const fs::path flipped_file = folder / "flipped.tar.gz";
  base::write_test_file(flipped_file, flipped);

  // The control for the cases below: the same file and key pass with a proper signature, so each
  // refusal comes from the one thing its case changes. The version is found among other words of
  // the trusted comment.
  const std::string good = sign_minisign(key, data, "timestamp:1 file:p.tar.gz version:1.4.0");
  ASSERT_TRUE(verify_package(file, good, key.pubkey, "1.4.0", true));

  struct Case {
    const char* name;
    fs::path file;
    std::string signature;
    ErrorKind kind;
  };
  // The cases cover each of the five signature kinds. The last two are correctly signed with the
  // right key, so nothing but the version rule can refuse them; the first two name the announced
  // version, so nothing but the signature can.
  const Case cases[] = {
      {"flipped byte", flipped_file, good, ErrorKind::signature_failed},
      {"other key", file, sign_minisign(other, data, "version:1.4.0"), ErrorKind::signature_failed},
      {"bad base64", file, "!!not base64!!", ErrorKind::signature_base64},
      {"junk text", file, to_base64("junk\nnot a signature\n"), ErrorKind::signature_decode},
      {"no version", file, sign_minisign(key, data, "timestamp:1 file:p.tar.gz"), ErrorKind::signed_version_missing},
      {"signed for another version", file, sign_minisign(key, data, "version:1.3.0"),
       ErrorKind::signed_version_differs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = verify_package(c.file, c.signature, key.pubkey, "1.4.0", true);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind, c.kind) << checked.error().text;
    EXPECT_TRUE(checked.error().signature_problem());
  }
  // Without the version rule an unnamed version passes; a wrong one never does.
  EXPECT_TRUE(verify_package(file, sign_minisign(key, data, "file:p"), key.pubkey, "1.4.0", false));
}

// A minisign file holds two signatures, one over the package and one over the first signature
// together with the trusted comment. Here the package signature stays valid and the spliced
// version equals the announced one, so only the second signature can expose the change.
TEST(UpdaterSignature, ATrustedCommentChangedAfterSigningFails) {
  base::TestTempFolder folder;
  const SigningKey key = make_signing_key();
  const std::string data = package();
  base::write_test_file(folder / "p", data);
  // Re-sign the comment "version:1.3.0" but splice in "version:1.4.0".
  std::string text;
  {
    const std::string b64 = sign_minisign(key, data, "version:1.3.0");
    // Decoded data is about three quarters the length of its base64, so a buffer as long as the
    // text is enough. The base64 alphabet has no quote character, so the single quotes in the
    // shell command hold.
    std::string bin(b64.size(), '\0');
    FILE* pipe = popen(("printf %s '" + b64 + "' | base64 -d").c_str(), "r");
    size_t n = fread(bin.data(), 1, bin.size(), pipe);
    pclose(pipe);
    text = bin.substr(0, n);
  }
  const auto at = text.find("version:1.3.0");
  ASSERT_NE(at, std::string::npos);
  // 13 is the length of "version:1.3.0", 8 for the label and 5 for the number, and the replacement
  // is just as long.
  text.replace(at, 13, "version:1.4.0");
  auto checked = verify_package(folder / "p", to_base64(text), key.pubkey, "1.4.0", true);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().kind, ErrorKind::signature_failed);
}

TEST(UpdaterUnpack, RefusesWhatLeavesTheFolder) {
  base::TestTempFolder folder;
  const Entry binary{"bin/chordova", AE_IFREG, "x"};
  struct Case {
    const char* name;
    std::vector<Entry> entries;
  };
  // Apart from "no program", each case starts with a valid program, so the refusal must come from
  // the second entry and not from a missing binary. In "share/../../evil" the first ".." cancels
  // share and the second leaves the folder. The link "../../etc" is resolved from share, so it
  // also climbs one level above the folder.
  const Case cases[] = {
      {"absolute path", {binary, {"/tmp/evil", AE_IFREG, "x"}}},
      {"dot-dot", {binary, {"share/../../evil", AE_IFREG, "x"}}},
      {"escaping link", {binary, {"share/out", AE_IFLNK, "", "../../etc"}}},
      {"absolute link", {binary, {"share/out", AE_IFLNK, "", "/etc/passwd"}}},
      {"device", {binary, {"share/null", AE_IFCHR}}},
      {"no program", {{"share/chordova/x", AE_IFREG, "x"}}},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = folder / ("p" + std::to_string(i));
    base::write_test_file(file, make_tgz(c.entries));
    // Package and staging share a number, which advances here on its second use. Each case needs
    // its own staging folder because unpack_package refuses one that exists.
    const fs::path staging = folder / ("s" + std::to_string(i++));
    auto unpacked = unpack_package(file, staging);
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error().kind, ErrorKind::io);
    EXPECT_FALSE(unpacked.error().signature_problem());
  }
  EXPECT_FALSE(fs::exists(folder.path().parent_path() / "evil"));

  const fs::path good = folder / "good";
  base::write_test_file(good, package());
  auto unpacked = unpack_package(good, folder / "ok");
  ASSERT_TRUE(unpacked) << unpacked.error().text;
  // Reading the text through "latest" proves that the link was recreated and leads to notes.txt.
  EXPECT_EQ(read_file(folder / "ok/share/chordova/latest"), "what changed");
  EXPECT_EQ(access((folder / "ok/bin/chordova").c_str(), X_OK), 0);
  // The folder must be fresh.
  EXPECT_FALSE(unpack_package(good, folder / "ok"));
}

TEST(UpdaterHandover, OnlyToANewerInstalledVersion) {
  base::TestTempFolder folder;
  const fs::path versions = folder / "versions";
  fs::create_directories(versions / "1.4.0/bin");
  base::write_test_file(versions / "1.4.0/bin/chordova", "#!/bin/sh\n");
  fs::permissions(versions / "1.4.0/bin/chordova", fs::perms::owner_all);
  EXPECT_FALSE(handover_binary(versions, "1.3.0"));  // no current link yet
  // The link holds just the folder name, relative to versions, the same form that install_update
  // writes.
  fs::create_symlink("1.4.0", versions / "current");
  // The answer names the version folder itself rather than going through current, so a later
  // switch of the link does not change what this path means.
  EXPECT_EQ(handover_binary(versions, "1.3.0"), versions / "1.4.0/bin/chordova");
  // An equal version must not count as newer, or the installed copy would be told to hand over to
  // itself.
  EXPECT_FALSE(handover_binary(versions, "1.4.0"));
  EXPECT_FALSE(handover_binary(versions, "1.5.0"));
  fs::remove(versions / "current");
  fs::create_symlink(versions / "1.4.0", versions / "current");  // absolute: not ours
  EXPECT_FALSE(handover_binary(versions, "1.3.0"));
}

// The whole road against the loopback server.
class UpdaterServerTest : public ::testing::Test {
 protected:
  // The certificates, the server and the trust in the CA are set up once for the suite. The
  // certificates must exist before the server starts, and url() is usable only once the port is
  // known.
  static void SetUpTestSuite() {
    folder_ = new base::TestTempFolder();
    fs::create_directories(*folder_ / "root");
    ASSERT_TRUE(chordova::testing::make_test_certificates(folder_->path())) << "openssl could not make the test CA";
    port_ = chordova::testing::start_tls_server(folder_->path(), CHORDOVA_SOURCE_DIR "/testing/update_server.py",
                                                {(*folder_ / "root").string()}, &pid_);
    ASSERT_GT(port_, 0);
    chordova::testing::trust_test_ca(folder_->path());
  }
  static void TearDownTestSuite() {
    chordova::testing::stop_tls_server(pid_);
    delete folder_;
  }

  static std::string url(const std::string& path) { return "https://127.0.0.1:" + std::to_string(port_) + path; }

  // The folder is only named here, not created, so a test that does not make it also shows that
  // the updater copes with its absence.
  void SetUp() override { versions_ = home_ / "versions"; }

  // Publishes the package and a feed offering it.
  void publish(const std::string& version, const std::string& data, const std::string& signature,
               const std::string& package_path = "/p.tar.gz") {
    // The server reads from this folder, so publishing again changes what an Updater already built
    // will find. The package is always stored as p.tar.gz; another package_path changes only the
    // address in the feed.
    base::write_test_file(*folder_ / "root/p.tar.gz", data);
    base::write_test_file(*folder_ / "root/latest.json",
                          R"({"version":")" + version + R"(","notes":"n","pub_date":"2026-12-01T00:00:00Z",)" +
                              R"("platforms":{"linux-x86_64":{"url":")" + url(package_path) +
                              R"(","signature":")" + signature + R"("}}})");
  }

  Updater updater() {
    // The running version stays 1.3.0 for the life of the Updater, even after it has installed
    // something newer. The key matches the one the tests sign with, as both use key_.
    Config config{key_.pubkey, true, versions_, "1.3.0"};
    auto made = build_updater(config, {url("/latest.json?os={{target}}&arch={{arch}}&v={{current_version}}")}, 30);
    // This is EXPECT because ASSERT returns without a value and so does not compile in a function
    // that returns one.
    EXPECT_TRUE(made);
    return *made;
  }

  // Check, download, install, as the check task does.
  Result<std::uint64_t> run(Updater& u) {
    auto found = u.check_update();
    if (!found) return base::unexpected(found.error());
    // No update becomes an error here, so a test that expects an install cannot pass by doing
    // nothing.
    if (!*found) return base::unexpected(Error{"no update", ErrorKind::other});
    auto download = u.download_update(**found);
    if (!download) return base::unexpected(download.error());
    // The size is read before the download is moved into install_update, since afterwards it no
    // longer belongs to this object.
    const std::uint64_t bytes = download->bytes();
    auto installed = u.install_update(**found, std::move(*download));
    if (!installed) return base::unexpected(installed.error());
    return bytes;
  }

  // gtest builds a new fixture object for each test, so what the suite shares has to be static.
  // The home folder and the signing key below are ordinary members and therefore new for each
  // test.
  static inline base::TestTempFolder* folder_ = nullptr;
  static inline pid_t pid_ = -1;
  static inline int port_ = 0;
  base::TestTempFolder home_;
  fs::path versions_;
  SigningKey key_ = make_signing_key();
};

// The starting state has one copy to prune, the running copy to keep and a leftover staging folder
// to clear. The listing after the install proves all three at once.
TEST_F(UpdaterServerTest, InstallsSwitchesCurrentAndPrunes) {
  fs::create_directories(versions_ / "1.2.0/bin");
  fs::create_directories(versions_ / "1.3.0/bin");  // the running copy, handed over to earlier
  fs::create_directories(versions_ / ".staging-left");
  const std::string data = package();
  publish("1.4.0", data, sign_minisign(key_, data, "timestamp:1 version:1.4.0"));
  Updater u = updater();
  auto installed = run(u);
  ASSERT_TRUE(installed) << installed.error().text;
  EXPECT_EQ(*installed, data.size());
  EXPECT_EQ(read_file(*folder_ / "root/last-query"), "os=linux&arch=x86_64&v=1.3.0");
  EXPECT_EQ(fs::read_symlink(versions_ / "current"), "1.4.0");
  EXPECT_EQ(read_file(versions_ / "current/bin/chordova"), "#!/bin/sh\necho 1.4.0\n");
  EXPECT_EQ(listing(versions_), (std::vector<std::string>{"1.3.0", "1.4.0", "current"}));
  EXPECT_EQ(handover_binary(versions_, "1.3.0"), versions_ / "1.4.0/bin/chordova");

  // 1.5.0 later: current moves, 1.4.0 goes, the running 1.3.0 stays.
  const std::string next = package("#!/bin/sh\necho 1.5.0\n");
  publish("1.5.0", next, sign_minisign(key_, next, "version:1.5.0"));
  // The Updater is reused and still counts 1.3.0 as running. That is why 1.3.0 survives the second
  // install while 1.4.0, installed a moment ago, is removed.
  ASSERT_TRUE(run(u));
  EXPECT_EQ(listing(versions_), (std::vector<std::string>{"1.3.0", "1.5.0", "current"}));
}

TEST_F(UpdaterServerTest, RefusedPackagesChangeNothing) {
  fs::create_directories(versions_ / "1.3.0/bin");
  fs::create_symlink("1.3.0", versions_ / "current");
  const std::string data = package();
  std::string flipped = data;
  // The fixed gzip header is 10 bytes long, so index 10 is the first byte after it.
  flipped[10] ^= 0x40;
  struct Case {
    const char* name;
    std::string served;
    std::string signature;
  };
  const Case cases[] = {
      {"flipped byte", flipped, sign_minisign(key_, data, "version:1.4.0")},
      {"other key", data, sign_minisign(make_signing_key(), data, "version:1.4.0")},
      {"bad base64", data, "%%%"},
      {"junk text", data, to_base64("hello")},
      {"no version", data, sign_minisign(key_, data, "timestamp:1")},
      {"1.3.0 signed for 1.4.0", data, sign_minisign(key_, data, "version:1.3.0")},
  };
  Updater u = updater();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publish("1.4.0", c.served, c.signature);
    auto result = run(u);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().signature_problem()) << result.error().text;
    // The exact listing shows that neither a new version folder nor the downloaded temporary file
    // remains, and the next line that the link was not moved.
    EXPECT_EQ(listing(versions_), (std::vector<std::string>{"1.3.0", "current"}));
    EXPECT_EQ(fs::read_symlink(versions_ / "current"), "1.3.0");
  }
  // A feed offering an older version is no update.
  publish("1.2.0", data, sign_minisign(key_, data, "version:1.2.0"));
  auto older = u.check_update();
  ASSERT_TRUE(older);
  EXPECT_FALSE(*older);
}

TEST_F(UpdaterServerTest, CutAndFullDiskLeaveNothingAndARetryInstalls) {
  // The 4 MiB of content must compress well for make_tgz's buffer to hold it. The sizes used below
  // are those of the compressed package.
  const std::string data = package(std::string(4 << 20, 'x'));  // compresses well
  const std::string signature = sign_minisign(key_, data, "version:1.4.0");
  Updater u = updater();

  publish("1.4.0", data, signature, "/cut/p.tar.gz");
  auto cut = run(u);
  ASSERT_FALSE(cut);
  EXPECT_FALSE(cut.error().signature_problem());
  EXPECT_EQ(listing(versions_), std::vector<std::string>{});

  // A full disk, as a file-size limit below the package's size.
  publish("1.4.0", data, signature);
  {
    struct sigaction ignore {};
    // Writing past the file-size limit raises SIGXFSZ, whose default action ends the process. Once
    // it is ignored, the write fails with an error that the updater can report.
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {};
    sigaction(SIGXFSZ, &ignore, &before);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit low = old;
    // Only the soft limit is lowered, so it can be raised again without privileges. Half the
    // package's size means that the download cannot be written whole. The files were published
    // beforehand because this limit would bind those writes too.
    low.rlim_cur = data.size() / 2;
    setrlimit(RLIMIT_FSIZE, &low);
    auto full = run(u);
    // The limit and the signal handler are restored before the assertions, as a failing ASSERT
    // leaves the test at once and would pass the low limit on to later tests.
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &before, nullptr);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().kind, ErrorKind::io);
    EXPECT_NE(full.error().text.find("could not be written"), std::string::npos) << full.error().text;
    EXPECT_EQ(listing(versions_), std::vector<std::string>{});
  }

  // Over the cap: refused from the declared length.
  u.package_cap = data.size() - 1;
  auto over = run(u);
  ASSERT_FALSE(over);
  EXPECT_EQ(listing(versions_), std::vector<std::string>{});
  u.package_cap = kPackageCap;

  // The same Updater now succeeds after three failed runs, so none of them left state behind that
  // blocks a retry.
  auto retry = run(u);
  ASSERT_TRUE(retry) << retry.error().text;
  EXPECT_EQ(fs::read_symlink(versions_ / "current"), "1.4.0");
}

TEST_F(UpdaterServerTest, FeedFailures) {
  Config config{key_.pubkey, true, versions_, "1.3.0"};
  EXPECT_FALSE(build_updater(config, {"http://127.0.0.1/latest.json"}, 30));
  EXPECT_FALSE(build_updater(Config{"bm90IGEga2V5", true, versions_, "1.3.0"}, {url("/latest.json")}, 30));
  auto status = build_updater(config, {url("/status/503")}, 30);
  // Building succeeds although this endpoint only ever answers 503: the address and the key are
  // checked at build time, and the feed is first asked in check_update.
  ASSERT_TRUE(status);
  auto answer = status->check_update();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, "the feed answered 503");
  // One byte above the cap, 1048577 in all, tests the limit at its edge. The size error must win
  // over the parse error that a body of spaces would otherwise give.
  base::write_test_file(*folder_ / "root/big.json", std::string(kFeedCap + 1, ' '));
  auto big = build_updater(config, {url("/big.json")}, 30)->check_update();
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text, "the feed's answer is over 1048576 bytes");
  auto none = build_updater(config, {url("/status/204")}, 30)->check_update();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace chordova::platform::updater
