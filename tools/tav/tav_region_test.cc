// tav and the shared region, end to end: texts too long for a region record,
// a region with no room left, records of sessions that were killed or ended
// without clearing them, shared-memory objects planted under the region's
// names, and the spellings of an instance root. Every case runs the real
// tav (and the libClipstore.so beside it) as child processes on an instance
// root of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "port/instance_root.h"
#include "port/shared_memory.h"
#include "port/test_root.h"
#include "tools/tav/exit_codes.h"

namespace {

using nlohmann::json;

const std::string kTav = std::string(TAV_BIN_DIR) + "/tav";
constexpr size_t kLimit = 4096;  // region/record_text.h

// Where and how a tav child runs: its current folder and its $TAVEXT_ROOT
// (unset: the test's own root).
struct Place {
  std::string cwd;
  std::optional<std::string> root;
};

void enterPlace(const Place& place) {
  if (!place.cwd.empty() && ::chdir(place.cwd.c_str()) != 0) ::_exit(126);
  if (place.root) ::setenv("TAVEXT_ROOT", place.root->c_str(), 1);
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct TavRun {
  int status = -1;
  std::string out;
  std::string err;
  int code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - status; }
};

// Runs tav to its end with no input; both outputs go through files (they
// are small here).
TavRun runTav(const std::vector<std::string>& args, const Place& place = {}) {
  char outPath[] = "/tmp/tav-region-out-XXXXXX";
  char errPath[] = "/tmp/tav-region-err-XXXXXX";
  int outFd = ::mkstemp(outPath), errFd = ::mkstemp(errPath);
  TavRun run;
  std::vector<std::string> all{kTav};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    enterPlace(place);
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    ::execv(kTav.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(outFd);
  ::close(errFd);
  ::waitpid(pid, &run.status, 0);
  run.out = slurp(outPath);
  run.err = slurp(errPath);
  ::unlink(outPath);
  ::unlink(errPath);
  return run;
}

// A `tav batch` session: one JSON line in, one answer line out.
class Batch {
 public:
  explicit Batch(const Place& place = {}) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      enterPlace(place);
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execl(kTav.c_str(), kTav.c_str(), "batch", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Batch() {
    kill(SIGKILL);
    finish();
    if (out_ >= 0) ::close(out_);
  }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // The parsed answer; a discarded value when the session said nothing
  // (it ended).
  json send(const json& command) {
    std::string line = command.dump() + "\n";
    if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      return json(json::value_t::discarded);
    }
    return json::parse(readLine(), nullptr, false);
  }
  // wdBrowserInit's id, "" when it answered none.
  std::string init() {
    json answer = send({"wdBrowserInit"});
    return answer.is_array() && answer.size() == 2 ? answer[1].get<std::string>() : "";
  }
  // The value of a Get command, or "<no value>".
  std::string get(const std::string& command, const std::string& id) {
    json answer = send({command, id});
    return answer.is_array() && answer.size() == 2 ? answer[1].get<std::string>() : "<no value>";
  }
  void kill(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
  }
  // Ends the input; the waitpid status.
  int finish() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
    int status = -1;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  // "" at EOF, or after 20 s of silence (a guard against a hung test, not a
  // timing assertion).
  std::string readLine() {
    for (;;) {
      size_t nl = buffered_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffered_.substr(0, nl);
        buffered_.erase(0, nl + 1);
        return line;
      }
      struct pollfd pfd = {out_, POLLIN, 0};
      if (::poll(&pfd, 1, 20000) <= 0) return std::string();
      char chunk[65536];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::string();
      buffered_.append(chunk, static_cast<size_t>(n));
    }
  }
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffered_;
};

bool exitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

std::string repeat(const std::string& unit, size_t times) {
  std::string s;
  for (size_t i = 0; i < times; ++i) s += unit;
  return s;
}

// The addresses `tav --json sessions` lists.
std::vector<std::string> listedUrls(const Place& place = {}) {
  TavRun run = runTav({"--json", "sessions"}, place);
  EXPECT_EQ(run.code(), tav::kExitOk) << run.err;
  std::vector<std::string> urls;
  json rows = json::parse(run.out, nullptr, false);
  if (!rows.is_array()) {
    ADD_FAILURE() << run.out << run.err;
    return urls;
  }
  for (const json& row : rows) urls.push_back(row["isUrl"].get<std::string>());
  return urls;
}

// Removes the shared-memory objects of another instance root than the
// test's own.
void unlinkObjectsOf(const std::string& root) {
  std::string previous = std::getenv("TAVEXT_ROOT") ? std::getenv("TAVEXT_ROOT") : "";
  ::setenv("TAVEXT_ROOT", root.c_str(), 1);
  EXPECT_TRUE(port::unlinkSharedObjectsOfRoot().ok());
  ::setenv("TAVEXT_ROOT", previous.c_str(), 1);
}

class TavRegionTest : public ::testing::Test {
 protected:
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }
  port::ScopedTestRoot root_;
};

TEST_F(TavRegionTest, LongRecordTextsAreCutOrRefusedAndTheSessionGoesOn) {
  Batch session;
  std::string id = session.init();
  ASSERT_FALSE(id.empty());
  const std::string cjk = "\xe5\xad\x97";            // U+5B57, 3 bytes
  const std::string twoBytes = "\xc3\xa9";           // U+00E9
  const std::string fourBytes = "\xf0\x9f\x98\x80";  // U+1F600
  struct Case {
    const char* set;
    const char* get;
    std::string text;
    std::string kept;  // what the field holds afterwards
    bool refused;
  };
  const Case cases[] = {
      {"wdTextSet", "wdTextGet", std::string(28700, 'x'), std::string(kLimit, 'x'), false},
      {"wdTitleSet", "wdTitleGet", repeat(cjk, 14000), repeat(cjk, kLimit / 3), false},
      {"wdEltSet", "wdEltGet", std::string(kLimit, 'e'), std::string(kLimit, 'e'), false},
      {"wdSearchSet", "wdSearchGet", std::string(kLimit - 1, 's') + twoBytes,
       std::string(kLimit - 1, 's'), false},
      {"wdKeywordSet", "wdKeywordGet", std::string(kLimit - 2, 'k') + fourBytes + "k",
       std::string(kLimit - 2, 'k'), false},
      {"wdUrlSet", "wdUrlGet", "https://a.example/" + std::string(kLimit - 18, 'u'),
       "https://a.example/" + std::string(kLimit - 18, 'u'), false},
      {"wdUrlSet", "wdUrlGet", "https://a.example/" + std::string(28700, 'u'), "", true},
      {"wdIconSet", "wdIconGet", "https://a.example/" + repeat(cjk, 14000), "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.set) + " of " + std::to_string(c.text.size()) + " bytes");
    json answer = session.send({c.set, id, c.text});
    ASSERT_TRUE(answer.is_array()) << "the session ended";
    if (c.refused) {
      ASSERT_EQ(answer.size(), 3u) << answer;
      EXPECT_NE(answer[1].get<std::string>().find("refused"), std::string::npos) << answer;
      EXPECT_EQ(answer[2], "0");
    } else {
      EXPECT_EQ(answer, json({c.set}));
    }
    EXPECT_EQ(session.get(c.get, id), c.kept);
  }

  // Hand-over texts queued for the next window, and pending ones, likewise.
  ASSERT_EQ(session.send({"wdAppendSearch", std::string(28700, 's'), repeat(cjk, 14000),
                          std::string(kLimit, 'e') + twoBytes}),
            json({"wdAppendSearch"}));
  std::string next = session.init();
  EXPECT_EQ(session.get("wdSearchGet", next), std::string(kLimit, 's'));
  EXPECT_EQ(session.get("wdKeywordGet", next), repeat(cjk, kLimit / 3));
  EXPECT_EQ(session.get("wdEltGet", next), std::string(kLimit, 'e'));
  ASSERT_EQ(session.send({"wdAppendSearch2", std::string(28700, 'p'), "", ""}),
            json({"wdAppendSearch2"}));
  EXPECT_EQ(session.get("wdSearchGet", next), std::string(kLimit, 'p'));  // made < 3 s ago

  EXPECT_TRUE(exitedWith(session.finish(), 0));
}

TEST_F(TavRegionTest, FullRegionIsAnAnswerAndTheQueuesStayInStep) {
  Batch session;
  // Three texts of 4,000 bytes per line: the region (8 x 28 KB of heap)
  // holds about eighteen lines.
  int queued = 0;
  json refusal;
  for (int i = 0; i < 100 && refusal.is_null(); ++i) {
    std::string n = std::to_string(i) + ":";
    json answer = session.send({"wdAppendSearch", n + std::string(4000, 's'),
                                n + std::string(4000, 'k'), n + std::string(4000, 'e')});
    ASSERT_TRUE(answer.is_array()) << "the session ended after " << queued << " lines";
    if (answer.size() == 1) {
      ++queued;
    } else {
      refusal = answer;
    }
  }
  ASSERT_EQ(refusal.size(), 3u) << "the region never filled";
  EXPECT_EQ(refusal[0], "wdAppendSearch");
  EXPECT_NE(refusal[1].get<std::string>().find("shared region is full"), std::string::npos);
  EXPECT_GT(queued, 5);

  // Other processes go on (they map the same full region), and the session
  // itself answers the next commands.
  EXPECT_TRUE(listedUrls().empty());
  EXPECT_TRUE(session.send({"wdAppendSearch", "a", "b", "c"}).is_array());

  // The failed lines left no partial entries: new windows get search,
  // keyword and element of one line each, in order.
  for (int i = 0; i < 3; ++i) {
    std::string id = session.init();
    ASSERT_FALSE(id.empty());
    std::string n = std::to_string(i) + ":";
    EXPECT_EQ(session.get("wdSearchGet", id).substr(0, n.size()), n);
    EXPECT_EQ(session.get("wdKeywordGet", id).substr(0, n.size() + 1), n + "k");
    EXPECT_EQ(session.get("wdEltGet", id).substr(0, n.size() + 1), n + "e");
  }
  EXPECT_TRUE(exitedWith(session.finish(), 0));
}

TEST_F(TavRegionTest, RecordsOfKilledSessionsAreFreedAndLiveOnesKept) {
  // A window that lives through it all, with texts of its own.
  Batch keeper;
  std::string kept = keeper.init();
  const std::string keptUrl = "https://keeper.example/" + std::string(4000, 'k');
  ASSERT_EQ(keeper.send({"wdUrlSet", kept, keptUrl}), json({"wdUrlSet"}));

  // Sessions that fill a record with 7 texts of 4,000 bytes each (about one
  // region page) and are killed: more of them than the region has pages.
  const char* setters[] = {"wdUrlSet",  "wdIconSet",   "wdTitleSet",  "wdEltSet",
                           "wdTextSet", "wdSearchSet", "wdKeywordSet"};
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("killed session " + std::to_string(round));
    Batch doomed;
    std::string id = doomed.init();
    ASSERT_FALSE(id.empty()) << "the session ended";
    for (const char* set : setters) {
      std::string text = "https://doomed.example/" + std::to_string(round) + std::string(4000, 'd');
      ASSERT_EQ(doomed.send({set, id, text}), json({set}));
    }
    doomed.kill(SIGKILL);
    int status = doomed.finish();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }

  // Room for one more full window; only the live ones are listed.
  Batch fresh;
  std::string id = fresh.init();
  ASSERT_FALSE(id.empty());
  for (const char* set : setters) {
    ASSERT_EQ(fresh.send({set, id, "https://fresh.example/" + std::string(4000, 'f')}),
              json({set}));
  }
  std::vector<std::string> urls = listedUrls();
  ASSERT_EQ(urls.size(), 2u);
  EXPECT_EQ(urls[0], keptUrl);
  EXPECT_EQ(urls[1].substr(0, 22), "https://fresh.example/");
  EXPECT_EQ(fresh.get("wdUrlGet", kept), keptUrl);
  EXPECT_TRUE(exitedWith(fresh.finish(), 0));
  EXPECT_TRUE(exitedWith(keeper.finish(), 0));
}

TEST_F(TavRegionTest, ASessionClearsItsOwnRecordsWhenItEnds) {
  Batch keeper;  // keeps the region
  ASSERT_EQ(keeper.send({"wdUrlSet", keeper.init(), "https://keeper.example/"}),
            json({"wdUrlSet"}));

  Batch a;
  std::string a1 = a.init(), a2 = a.init(), a3 = a.init();
  for (const std::string& id : {a1, a2, a3}) {
    ASSERT_EQ(a.send({"wdUrlSet", id, "https://a.example/" + id}), json({"wdUrlSet"}));
  }
  ASSERT_EQ(a.send({"wdBrowserClear", a3}), json({"wdBrowserClear"}));
  // Another session clears one of a's records and its new record takes the
  // place (the same id): a must not clear it when it ends.
  Batch b;
  ASSERT_EQ(b.send({"wdBrowserClear", a1}), json({"wdBrowserClear"}));
  std::string b1 = b.init();
  ASSERT_EQ(b1, a1);
  ASSERT_EQ(b.send({"wdUrlSet", b1, "https://b.example/"}), json({"wdUrlSet"}));

  EXPECT_TRUE(exitedWith(a.finish(), 0));
  EXPECT_EQ(listedUrls(),
            (std::vector<std::string>{"https://keeper.example/", "https://b.example/"}));
  EXPECT_EQ(b.get("wdUrlGet", a2), "<no value>");
  EXPECT_TRUE(exitedWith(b.finish(), 0));
  EXPECT_TRUE(exitedWith(keeper.finish(), 0));
}

TEST_F(TavRegionTest, PlantedSharedMemoryObjectsAreRefusedWithExitStatusOne) {
  enum Kind { kFolder, kFifo, kSymlink, kSocket, kFile };
  struct Case {
    const char* name;
    Kind kind;
    off_t size;
    mode_t mode;
    uid_t owner;  // 0: this user
    const char* says;
  };
  const off_t kRegion = 262656;
  const Case cases[] = {
      {"Panelhost.dll", kFolder, 0, 0700, 0, "is a directory"},
      {"Panelhost.dll", kFifo, 0, 0600, 0, "is a FIFO"},
      {"Panelhost.dll", kSymlink, 0, 0600, 0, "is a symbolic link"},
      {"Panelhost.dll", kSocket, 0, 0600, 0, "is a socket"},
      {"Panelhost.dll", kFile, 5, 0600, 0, "has size 5, expected 262656"},
      {"Panelhost.dll", kFile, kRegion, 0644, 0, "has mode 0644"},
      {"Panelhost.dll", kFile, kRegion, 0600, 4321, "is owned by uid 4321"},
      {"Clipstore.dll", kFolder, 0, 0700, 0, "is a directory"},
      {"Clipstore.dll", kFile, 4096, 0600, 0, "has size 4096, expected 64"},
      {"Bholink.dll0", kFifo, 0, 0600, 0, "is a FIFO"},
      {"Bholink.dll0", kFile, 64, 0660, 0, "has mode 0660"},
      {"Bholink.dll0", kFile, 64, 0600, 4321, "is owned by uid 4321"},
  };
  for (const Case& c : cases) {
    if (c.owner != 0 && ::geteuid() != 0) continue;  // only root can give a file away
    port::ScopedTestRoot root;
    std::string full = port::sharedObjectName(c.name);
    std::string path = "/dev/shm" + full;
    SCOPED_TRACE(path + ": " + c.says);
    switch (c.kind) {
      case kFolder:
        ASSERT_EQ(::mkdir(path.c_str(), c.mode), 0);
        break;
      case kFifo:
        ASSERT_EQ(::mkfifo(path.c_str(), c.mode), 0);
        break;
      case kSymlink:
        ASSERT_EQ(::symlink("/etc/hostname", path.c_str()), 0);
        break;
      case kSocket: {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        break;
      }
      case kFile: {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, c.size), 0);
        ASSERT_EQ(::fchmod(fd, c.mode), 0);
        if (c.owner != 0) { ASSERT_EQ(::fchown(fd, c.owner, c.owner), 0); }
        ::close(fd);
        break;
      }
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list"}, std::vector<std::string>{"batch"}}) {
      TavRun run = runTav(args);
      EXPECT_EQ(run.code(), tav::kExitStartup) << args[0] << ": " << run.err;
      EXPECT_NE(run.err.find(full), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("refusing"), std::string::npos) << run.err;
    }
  }
}

TEST_F(TavRegionTest, OneInstanceRootHasOneRegionHoweverItIsSpelled) {
  namespace fs = std::filesystem;
  const std::string base = fs::canonical(root_.path()).string();
  const std::string instance = base + "/instance";
  ASSERT_TRUE(fs::create_directory(instance));
  fs::create_directory_symlink(instance, base + "/link");

  Batch keeper(Place{"", instance});
  std::string id = keeper.init();
  ASSERT_EQ(keeper.send({"wdUrlSet", id, "https://one.example/"}), json({"wdUrlSet"}));
  const Place spellings[] = {
      {"", instance + "/"},
      {"", "/" + instance},
      {"", instance + "//./"},
      {"", base + "/link"},
      {"", base + "/instance/../instance"},
      {base, "instance"},
      {base + "/link", "."},
  };
  for (const Place& p : spellings) {
    SCOPED_TRACE("TAVEXT_ROOT=" + *p.root + " in " + p.cwd);
    EXPECT_EQ(listedUrls(p), std::vector<std::string>{"https://one.example/"});
  }
  EXPECT_TRUE(exitedWith(keeper.finish(), 0));

  // One relative root from two folders names two instances, each with its
  // own region and files below the folder it was given from.
  ASSERT_TRUE(fs::create_directory(base + "/a"));
  ASSERT_TRUE(fs::create_directory(base + "/b"));
  Batch inA(Place{base + "/a", "store"});
  std::string a = inA.init();
  ASSERT_EQ(inA.send({"wdUrlSet", a, "https://a.example/"}), json({"wdUrlSet"}));
  EXPECT_TRUE(listedUrls(Place{base + "/b", "store"}).empty());
  EXPECT_EQ(listedUrls(Place{base + "/a", "./store/"}),
            std::vector<std::string>{"https://a.example/"});
  ASSERT_EQ(
      runTav({"save", "https://saved.example/", "-k", "in-b"}, Place{base + "/b", "store"}).code(),
      tav::kExitOk);
  EXPECT_TRUE(fs::exists(base + "/b/store/data/dat/Clipstorea.dat"));
  EXPECT_NE(runTav({"list"}, Place{base + "/b", "store"}).out.find("saved.example"),
            std::string::npos);
  EXPECT_EQ(runTav({"list"}, Place{base + "/a", "store"}).out.find("saved.example"),
            std::string::npos);
  EXPECT_TRUE(exitedWith(inA.finish(), 0));

  for (const std::string& root : {instance, base + "/a/store", base + "/b/store"}) {
    unlinkObjectsOf(root);
  }
}

}  // namespace
