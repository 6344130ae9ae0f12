#include "platform/host/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include <thread>

namespace chordova::platform {
namespace {

TEST(SingleInstance, PathsRoundTripAndBadMessagesAreRefused) {
  const std::vector<std::string> paths = {"/home/p/Tabs/a b.gp5", "/home/p/\"quoted\"\n.gpx"};
  EXPECT_EQ(decode_paths(encode_paths(paths)), paths);
  EXPECT_EQ(decode_paths(encode_paths({})), std::vector<std::string>{});
  for (const char* bad : {"", "{}", "[1]", "[\"a\"", "\"a\""}) EXPECT_EQ(decode_paths(bad), std::nullopt) << bad;
}

// A second claim on the same socket hands its files to the first, whose
// callback gets them on the main loop; a stale socket file is taken over.
TEST(SingleInstance, LaterClaimHandsItsFilesToTheFirst) {
  const auto folder = std::filesystem::temp_directory_path() / ("instance-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const auto socket = folder / "s.sock";
  {
    // What a crashed run leaves behind: a socket file nobody listens on.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(std::filesystem::exists(socket));
  }
  std::vector<std::vector<std::string>> opened;
  SingleInstance first;
  ASSERT_EQ(first.claim(socket, {}, [&](std::vector<std::string> paths) { opened.push_back(std::move(paths)); }),
            SingleInstance::Role::First);

  // The later launch runs elsewhere; here a thread stands in for it.
  std::optional<SingleInstance::Role> role;
  std::thread later([&] {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    SingleInstance second;
    role = second.claim(socket, {"/home/p/a.gp5"}, [](std::vector<std::string>) {});
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  });
  while (opened.empty()) g_main_context_iteration(nullptr, TRUE);
  later.join();
  EXPECT_EQ(role, SingleInstance::Role::HandedOver);
  EXPECT_EQ(opened, (std::vector<std::vector<std::string>>{{"/home/p/a.gp5"}}));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace chordova::platform
