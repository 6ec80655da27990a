// Concurrent writers in separate processes: no write is lost and the values
// file stays well-formed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "port/instance_root.h"
#include "port/registry.h"

namespace port {
namespace {

namespace fs = std::filesystem;

TEST(RegistryMultiprocessTest, ConcurrentWritersLoseNothing) {
  char tmpl[] = "/tmp/tav-registry-mp-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string root = tmpl;
  setenv("TAVEXT_ROOT", root.c_str(), 1);

  constexpr int kWriters = 5;
  constexpr int kValues = 20;
  // Writers name the key in different cases; they must still share one key.
  const char* const paths[] = {"Software\\TavExt\\", "SOFTWARE\\tavext", "software\\TAVEXT\\\\"};
  std::string child = std::string(TAV_BIN_DIR) + "/registry_child";

  int start[2];
  ASSERT_EQ(pipe2(start, O_CLOEXEC), 0);
  std::vector<pid_t> pids;
  for (int i = 0; i < kWriters; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(start[0], STDIN_FILENO);  // EOF on it is the start signal
      std::string index = std::to_string(i), count = std::to_string(kValues);
      execl(child.c_str(), child.c_str(), index.c_str(), count.c_str(), paths[i % 3],
            static_cast<char*>(nullptr));
      _exit(127);
    }
    pids.push_back(pid);
  }
  close(start[0]);
  close(start[1]);
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }

  RegKey key;
  ASSERT_TRUE(RegKey::open(RegRoot::kCurrentUser, "Software\\TavExt", &key).ok());
  RegValues values;
  ASSERT_TRUE(key.enumValues(&values).ok());
  std::set<std::string> seen;
  std::string shared;
  for (const auto& [name, value] : values) {
    EXPECT_TRUE(seen.insert(name).second) << "twice: " << name;
    if (regNameEquals(name, "shared")) shared = value;
  }
  for (int i = 0; i < kWriters; ++i) {
    for (int j = 0; j < kValues; ++j) {
      std::string name = "w" + std::to_string(i) + "_" + std::to_string(j);
      std::string value;
      ASSERT_TRUE(key.readString(name, &value).ok());
      EXPECT_EQ(value, std::to_string(i) + ":" + std::to_string(j)) << name;
    }
  }
  EXPECT_EQ(values.size(), static_cast<size_t>(kWriters * kValues + 1));
  // The shared value holds the last write of one of the writers.
  EXPECT_EQ(shared.substr(shared.find(':') + 1), std::to_string(kValues - 1));
  // One folder per key level, whichever spelling came first; the file is
  // exactly what the writer produces: no stray or torn line.
  std::string dir = configDir() + "/registry/HKCU";
  for (int level = 0; level < 2; ++level) {
    std::vector<fs::path> folders;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.is_directory()) folders.push_back(e.path());
    }
    ASSERT_EQ(folders.size(), 1u) << dir;
    dir = folders[0];
  }
  std::ifstream in(dir + "/values.reg", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), formatRegFile(key.name(), values));

  unsetenv("TAVEXT_ROOT");
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace port
