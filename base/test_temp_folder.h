// A folder of its own for one test, removed with everything in it afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace chordova::base {

// Makes a fresh directory for a test and deletes the tree when the object goes out of scope, while
// the two free functions read and write whole files as raw bytes. Copying is deleted because two
// owners would both remove the same tree.
class TestTempFolder {
 public:
  TestTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "chordova-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer, which afterwards holds the
    // real path.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TestTempFolder() {
    std::error_code ec;
    // The error_code form ignores a failed removal instead of throwing from a destructor.
    std::filesystem::remove_all(path_, ec);
  }
  TestTempFolder(const TestTempFolder&) = delete;
  TestTempFolder& operator=(const TestTempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_test_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace chordova::base
