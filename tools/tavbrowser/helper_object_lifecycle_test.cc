// The helper object's start and stop per tab and per process, in tabs of
// this process (the test plays tavbrowser) and in tavbrowser processes:
// passive tabs, the store opened with the first tab and closed after the
// last, the Windows shell refused, and the ends of tavbrowser (a signal,
// SIGKILL, Chromium killed under it).
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "tools/tavbrowser/tavbrowser_test_support.h"

namespace tavbrowser_test {
namespace {

// Whether this process has the store's data file open.
bool storeOpen() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target.filename() == "Clipstorea.dat") return true;
  }
  return false;
}

bool anyPanel() {
  platform::CdpReply targets = platform::BrowserEngine::instance().call("Target.getTargets");
  for (const auto& info : targets.result["targetInfos"]) {
    std::string url = info.value("url", "");
    if (url.find("/tavExt.html") != std::string::npos) return true;
  }
  return false;
}

using LifecycleTest = HelperObjectFixture;

TEST_F(LifecycleTest, TabsStayPassiveUnlessTheSettingBeginsWithOne) {
  server_.page("/p",
               "<!doctype html><html><head><title>Passive</title></head><body>p</body></html>");
  for (const char* setting : {"", "0", "01"}) {
    setSetting("InstallCfg", setting);
    BrowserTab* tab = openTab(server_.url("/p"));
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->helperCount(), 1);  // loaded and given its site, and no more
    auto page = attachById(tab->targetId());
    ASSERT_TRUE(eventually([&] { return eval(*page, "document.readyState") == "complete"; }));
    EXPECT_FALSE(anyPanel()) << setting;
    EXPECT_FALSE(storeOpen()) << setting;
    tab->close();
    EXPECT_TRUE(sessions().empty()) << setting;
  }
}

TEST_F(LifecycleTest, TheStoreOpensWithTheFirstTabAndClosesAfterTheLast) {
  server_.page("/a", "<!doctype html><html><head><title>A</title></head><body>a</body></html>");
  server_.page("/b", "<!doctype html><html><head><title>B</title></head><body>b</body></html>");
  EXPECT_FALSE(storeOpen());
  BrowserTab* a = openTab(server_.url("/a"));
  BrowserTab* b = openTab(server_.url("/b"));
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(storeOpen());
  ASSERT_TRUE(eventually([&] { return sessions().size() == 2; }));
  a->close();  // its record only
  auto left = sessions();
  EXPECT_EQ(left.size(), 1u);
  EXPECT_EQ(left.count(server_.url("/b")), 1u);
  EXPECT_TRUE(storeOpen());
  b->close();  // the last: wdClear
  EXPECT_TRUE(sessions().empty());
  EXPECT_FALSE(storeOpen());
  BrowserTab* c = openTab(server_.url("/a"));  // opens the store again
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(storeOpen());
  EXPECT_TRUE(eventually([&] { return sessions().count(server_.url("/a")) == 1; }));
}

TEST_F(LifecycleTest, ASettingChangedUnderAnOpenTabLeavesItsRecordAndShareAtItsClose) {
  server_.page("/a", "<!doctype html><html><head><title>A</title></head><body>a</body></html>");
  server_.page("/b", "<!doctype html><html><head><title>B</title></head><body>b</body></html>");
  BrowserTab* a = openTab(server_.url("/a"));
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(eventually([&] { return sessions().count(server_.url("/a")) == 1; }));
  setSetting("InstallCfg", "0");
  a->close();  // the short path: the record and the share of the count stay
  EXPECT_EQ(sessions().count(server_.url("/a")), 1u);
  EXPECT_TRUE(storeOpen());

  // A later tab attaches and detaches in full; the store stays open for
  // the share the first tab left.
  setSetting("InstallCfg", "1");
  BrowserTab* b = openTab(server_.url("/b"));
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(eventually([&] { return sessions().count(server_.url("/b")) == 1; }));
  b->close();
  EXPECT_EQ(sessions().count(server_.url("/b")), 0u);
  EXPECT_TRUE(storeOpen());
}

// A tavbrowser process of the test's own, with its standard error kept.
class TavBrowserProcess {
 public:
  TavBrowserProcess(const std::string& program, const std::vector<std::string>& args,
                    const std::string& errFile) {
    pid_ = fork();
    if (pid_ == 0) {
      FILE* err = std::freopen(errFile.c_str(), "w", stderr);
      (void)err;
      std::freopen("/dev/null", "w", stdout);
      std::vector<std::string> all{program};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
  }
  ~TavBrowserProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      wait();
    }
  }
  pid_t pid() const { return pid_; }
  void signal(int s) { kill(pid_, s); }
  // The exit status (waitpid), bounded against a hang.
  int wait() {
    int status = -1;
    for (int i = 0; i < 600 && pid_ > 0; ++i) {
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return status;
  }

 private:
  pid_t pid_ = -1;
};

// Processes whose command line names path (the browsers of this test keep
// their profiles below its own TMPDIR) and, with parent > 0, whose parent
// is that process.
std::vector<pid_t> processesNaming(const std::string& path, pid_t parent = 0) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that ends while its file is read fails the read (ESRCH),
    // which the stream reports by throwing: such a process is gone anyway.
    std::string line;
    try {
      std::ifstream cmd(entry.path() / "cmdline");
      line.assign(std::istreambuf_iterator<char>(cmd), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
      continue;
    }
    if (line.find(path) == std::string::npos) continue;
    if (parent > 0) {
      std::string statText;
      try {
        std::ifstream stat(entry.path() / "stat");
        statText.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
      } catch (const std::exception&) {
        continue;
      }
      size_t close = statText.rfind(')');
      int ppid = 0;
      char state = 0;
      if (close == std::string::npos ||
          std::sscanf(statText.c_str() + close + 1, " %c %d", &state, &ppid) != 2 ||
          ppid != parent) {
        continue;
      }
    }
    found.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return found;
}

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class TavBrowserEndTest : public HelperObjectFixture {
 protected:
  std::string err() const { return fileText(tmp_ + "/tavbrowser.err"); }
  std::unique_ptr<TavBrowserProcess> start(const std::string& program = tavbrowserProgram()) {
    server_.page("/page",
                 "<!doctype html><html><head><title>Ended</title></head><body>e</body></html>");
    auto p = std::make_unique<TavBrowserProcess>(
        program, std::vector<std::string>{"--headless", server_.url("/page")},
        tmp_ + "/tavbrowser.err");
    EXPECT_TRUE(eventually([&] { return sessions().count(server_.url("/page")) == 1; })) << err();
    return p;
  }
};

TEST_F(TavBrowserEndTest, ASignalDetachesEveryTabAndEndsChromium) {
  for (int sig : {SIGTERM, SIGINT}) {
    auto browser = start();
    browser->signal(sig);
    int status = browser->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << err();
    EXPECT_TRUE(sessions().empty());
    EXPECT_TRUE(eventually([&] { return processesNaming(tmp_).empty(); }));
  }
}

TEST_F(TavBrowserEndTest, KilledItLeavesNoBrowserAndItsRecordIsFreedByTheNextReader) {
  auto browser = start();
  browser->signal(SIGKILL);
  browser->wait();
  EXPECT_TRUE(eventually([&] { return processesNaming(tmp_).empty(); }));
  // The record of the ended process goes at the next listing (or the next
  // wdBrowserInit) of any process.
  EXPECT_TRUE(sessions().empty());
}

TEST_F(TavBrowserEndTest, ChromiumKilledUnderItEndsItWithItsRecordsCleared) {
  setSetting("DebugLvl", "1");
  setSetting("DebugLog", tmp_ + "/debug.log");
  auto browser = start();
  std::vector<pid_t> chromium = processesNaming(tmp_, browser->pid());
  ASSERT_EQ(chromium.size(), 1u);
  kill(chromium[0], SIGKILL);
  int status = browser->wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
  EXPECT_NE(err().find("Chromium ended unexpectedly"), std::string::npos) << err();
  // tavbrowser cleared the record itself before it ended.
  EXPECT_NE(fileText(tmp_ + "/debug.log").find("wdBrowserClear"), std::string::npos);
  EXPECT_TRUE(sessions().empty());
  EXPECT_TRUE(eventually([&] { return processesNaming(tmp_).empty(); }));
}

TEST_F(TavBrowserEndTest, TheWindowsShellRefusesTheLibrary) {
  // The same program under other names: the library refuses a main program
  // whose name contains "explorer.exe" in any letter case.
  for (const std::string name : {"Explorer.EXE", "iexplore.exe"}) {
    std::string copy = tmp_ + "/" + name;
    std::filesystem::copy_file(tavbrowserProgram(), copy,
                               std::filesystem::copy_options::overwrite_existing);
    auto browser = std::make_unique<TavBrowserProcess>(
        copy, std::vector<std::string>{"--headless", "about:blank"}, tmp_ + "/tavbrowser.err");
    bool refused = name == "Explorer.EXE";
    EXPECT_TRUE(eventually([&] {
      return err().find(refused ? "E_DLLINITFAILED" : "") != std::string::npos &&
             (refused || !processesNaming(tmp_).empty());
    }));
    browser->signal(SIGTERM);
    browser->wait();
    EXPECT_EQ(err().find("not loaded") != std::string::npos, refused) << name << err();
  }
}

}  // namespace
}  // namespace tavbrowser_test
