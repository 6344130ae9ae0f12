#include "platform/host/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include <thread>

namespace chordova::platform {
namespace {

TEST(SingleInstance, HandOverRoundTripsAndBadMessagesAreRefused) {
  const std::vector<std::string> paths = {"/home/p/Tabs/a b.gp5", "/home/p/\"quoted\"\n.gpx"};
  auto back = decode_hand_over(encode_hand_over({paths, "token_1"}));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->paths, paths);
  EXPECT_EQ(back->activation_token, "token_1");
  EXPECT_EQ(decode_hand_over(encode_hand_over({}))->paths, std::vector<std::string>{});
  for (const char* bad : {"", "{}", "[\"a\"]", "{\"paths\":[1],\"token\":\"\"}", "{\"paths\":[]}", "\"a\""})
    EXPECT_EQ(decode_hand_over(bad), std::nullopt) << bad;
}

// Long data folders (two programs, one library) still get one instance: the
// socket lives in the runtime folder under a name of the data folder's own.
TEST(SingleInstance, SocketPathFitsAndTellsDataFoldersApart) {
  const std::filesystem::path deep = "/home/p/" + std::string(120, 'x') + "/com.kelvory.chordova.desktop";
  auto in_runtime = instance_socket_path("/run/user/1000", deep);
  ASSERT_TRUE(in_runtime);
  EXPECT_EQ(in_runtime->parent_path(), "/run/user/1000");
  EXPECT_LT(in_runtime->native().size(), 100u);
  EXPECT_NE(instance_socket_path("/run/user/1000", "/home/q/.local/share/x"), in_runtime);
  EXPECT_EQ(instance_socket_path(std::nullopt, "/home/p/data"), std::filesystem::path("/home/p/data/.instance.sock"));
  EXPECT_EQ(instance_socket_path(std::nullopt, deep), std::nullopt);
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
  std::string token;
  SingleInstance first;
  ASSERT_EQ(first.claim(socket, {}, "",
                        [&](std::vector<std::string> paths, std::string t) {
                          opened.push_back(std::move(paths));
                          token = std::move(t);
                        }),
            SingleInstance::Role::First);

  // The later launch runs elsewhere; here a thread stands in for it.
  std::optional<SingleInstance::Role> role;
  std::thread later([&] {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    SingleInstance second;
    role = second.claim(socket, {"/home/p/a.gp5"}, "launch-42", [](std::vector<std::string>, std::string) {});
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  });
  while (opened.empty()) g_main_context_iteration(nullptr, TRUE);
  later.join();
  EXPECT_EQ(role, SingleInstance::Role::HandedOver);
  EXPECT_EQ(opened, (std::vector<std::vector<std::string>>{{"/home/p/a.gp5"}}));
  EXPECT_EQ(token, "launch-42");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace chordova::platform
