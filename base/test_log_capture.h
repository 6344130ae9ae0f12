// The log file of one test: records go to a private folder until text() reads them.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/log.h"

namespace chordova::base {

class TestLogCapture {
 public:
  explicit TestLogCapture(const std::string& name)
      : folder_(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(folder_);
    start_file_log(folder_, std::nullopt);
  }
  ~TestLogCapture() {
    stop_file_log();
    std::filesystem::remove_all(folder_);
  }
  TestLogCapture(const TestLogCapture&) = delete;
  TestLogCapture& operator=(const TestLogCapture&) = delete;

  // Stops the log and answers everything written to it.
  std::string text() {
    stop_file_log();
    std::ifstream in(folder_ / "Chordova.log");
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace chordova::base
