// The real tavxpchost (and libXpclink.so in the build's extension folder)
// under good and bad input. Each case has its own instance root; what the
// host did to the store and the region is read back with the real tav.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "port/test_root.h"
#include "tools/tav/tav_test_process.h"

namespace {

// The built binary itself, handed both to the tav() helper for runs with canned input and to
// execl() in LiveHost.
const std::string kHost = std::string(TAV_BIN_DIR) + "/tavxpchost";

// Puts the length in front as the raw bytes of a uint32_t, so it has the machine's byte order, as
// the host expects. A body of "{}" becomes six bytes: four holding the number 2, then the two
// braces.
std::string frame(const std::string& body) {
  uint32_t n = static_cast<uint32_t>(body.size());
  return std::string(reinterpret_cast<const char*>(&n), 4) + body;
}

// The JSON library escapes the texts, so this yields well-formed messages alone; cases that need
// broken JSON or broken UTF-8 call frame() with their own bytes.
std::string request(int id, const std::vector<std::string>& call) {
  return frame(nlohmann::json{{"id", id}, {"call", call}}.dump());
}

// Splits the host's output into frames; fails the test on trailing bytes
// (anything on standard output that is not a frame).
std::vector<nlohmann::json> framesOf(const std::string& out) {
  std::vector<nlohmann::json> frames;
  size_t at = 0;
  while (at + 4 <= out.size()) {
    uint32_t n;
    std::memcpy(&n, out.data() + at, 4);
    // A frame that is cut short stops the walk with `at` still on its header, so the comparison
    // after the loop fails and shows the output as damaged.
    if (at + 4 + n > out.size()) break;
    // With exceptions off, a body that is not JSON comes back as a discarded value; the next check
    // then reports its text and the walk goes on.
    frames.push_back(nlohmann::json::parse(out.substr(at + 4, n), nullptr, false));
    EXPECT_FALSE(frames.back().is_discarded()) << out.substr(at + 4, n);
    at += 4 + n;
  }
  EXPECT_EQ(at, out.size()) << "standard output holds bytes that are no frame";
  return frames;
}

// A host talked to frame by frame.
class LiveHost {
 public:
  // Starts the host with a pipe on each of its standard streams but standard error, which it
  // shares with the test. When a pipe cannot be made, pid_ and both descriptors stay -1.
  LiveHost() {
    int in[2], out[2];
    // Close-on-exec matters here: the copies dup2() makes on 0 and 1 survive the exec, the
    // originals do not. Otherwise the host would hold the write end of its own input and never see
    // it end after closeInput().
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      execl(kHost.c_str(), kHost.c_str(), static_cast<char*>(nullptr));
      // Reached just when the exec failed. _exit() leaves without running the test program's exit
      // handlers in the forked copy.
      _exit(127);
    }
    // The parent gives up the child's ends, so that a read from out_ reports the end once the host
    // is gone.
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  // Ends a host that a failed assertion left running, then reaps it. After an explicit wait() pid_
  // is -1, so neither step touches a process id that may have been reused.
  ~LiveHost() {
    if (pid_ > 0) kill(pid_, SIGKILL);
    wait();
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
  }
  void send(const std::string& bytes) {
    // The bytes go out in one write; a short or failed write fails the test.
    EXPECT_EQ(write(in_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Returns a null value when no whole header came, and a discarded one when the body does not
  // parse. Neither equals an expected answer object, but value() needs an object, so callers use
  // it where an answer is certain to be due.
  nlohmann::json answer() {
    std::string header = readExactly(4);
    if (header.size() != 4) return nlohmann::json();
    uint32_t n;
    std::memcpy(&n, header.data(), 4);
    return nlohmann::json::parse(readExactly(n), nullptr, false);
  }
  nlohmann::json call(int id, const std::vector<std::string>& texts) {
    send(request(id, texts));
    return answer();
  }
  // Marks the descriptor as closed, so the destructor does not close that number a second time.
  void closeInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }
  // Belongs before wait(), which resets pid_ to -1.
  void signal(int sig) { kill(pid_, sig); }
  // Blocks until the host has exited and returns the raw waitpid() status, to be decoded by the
  // caller. With no child left it returns -1 at once.
  int wait() {
    int status = -1;
    if (pid_ > 0) waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  // Returns fewer than n bytes when the output ends, a read fails or nothing arrives within
  // kHangMillis. The limit holds for each wait, not for the whole read, so a slow but steady host
  // is not cut off.
  std::string readExactly(size_t n) {
    std::string got;
    while (got.size() < n) {
      struct pollfd p = {out_, POLLIN, 0};
      if (poll(&p, 1, tavtest::kHangMillis) <= 0) return got;
      char chunk[65536];
      // Asking for no more than is still missing leaves the bytes of a following frame in the pipe
      // for the next answer().
      ssize_t r = read(out_, chunk, std::min(sizeof chunk, n - got.size()));
      if (r <= 0) return got;
      got.append(chunk, static_cast<size_t>(r));
    }
    return got;
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

class HostTest : public ::testing::Test {
 protected:
  // Writing to a host that has already exited then fails with an error that send() reports,
  // instead of killing the whole test program.
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }

  // What the store and the region hold, as tav shows them.
  std::string storeState() {
    // The two outputs are joined to one string that tests compare before and after a run, or
    // search for a URL.
    tavtest::TavRun list = tavtest::tav({"--json", "list", "--all"});
    tavtest::TavRun sessions = tavtest::tav({"--json", "exec", "wdSessionGet"});
    return list.out + "|" + sessions.out;
  }

  port::ScopedTestRoot root_;
};

TEST_F(HostTest, AnswersRequestsThroughDispatch) {
  std::string input = request(1, {"wdBrowserInit"});
  tavtest::TavRun init = tavtest::tav({}, input, kHost);
  std::vector<nlohmann::json> f = framesOf(init.out);
  ASSERT_EQ(f.size(), 1u);
  std::string id = f[0].value("value", "");
  ASSERT_FALSE(id.empty());

  // Seventeen texts are exactly kDispatchTexts, the longest call there is; the slots not set below
  // go over as empty strings.
  std::vector<std::string> seventeen(17, "");
  seventeen[0] = "wdClipSave";
  seventeen[1] = "0";
  seventeen[3] = "127.0.0.1";
  seventeen[4] = "http://127.0.0.1/page";
  seventeen[6] = "A page";
  seventeen[7] = "kw";
  seventeen[8] = "5";
  // All seven messages are in the input before the host answers the first. It serves them one by
  // one, so the answers come back in the same order and f[n] belongs to id n + 1.
  input = request(1, {"wdBrowserInit"}) + request(2, {"wdNoSuchCommand"}) +
          request(3, {"wdBrowserActivate", "1"}) + request(4, seventeen) +
          request(5, {"wdSessionGet"}) + request(6, {"wdConfigGet", "panel/width"}) +
          frame(R"({"id": 7, "echo": "caf\u00e9"})");
  tavtest::TavRun run = tavtest::tav({}, input, kHost);
  EXPECT_EQ(run.code(), 0) << run.err;
  f = framesOf(run.out);
  ASSERT_EQ(f.size(), 7u) << run.out;
  EXPECT_TRUE(f[0].contains("value"));
  // An unknown command leaves the output string void, and the answer then has an id but no
  // "value". The next one, a command without a value, looks the same.
  EXPECT_EQ(f[1], (nlohmann::json{{"id", 2}}));
  EXPECT_EQ(f[2], (nlohmann::json{{"id", 3}}));
  EXPECT_EQ(f[3]["id"], 4);
  // The default "0" turns a missing value into a failed comparison.
  EXPECT_GT(std::stoi(f[3].value("value", "0")), 0) << f[3];
  // The closing 20000 is the agent base the component sets at start-up.
  EXPECT_EQ(f[4]["value"], "iiAgent isUrl isIcon isTitle isSearch isKeyword isElt,,-1 -1,20000");
  // A value that is empty is still sent, unlike the missing value of requests 2 and 3.
  EXPECT_EQ(f[5], (nlohmann::json{{"id", 6}, {"value", ""}}));
  // The request spelled the letter as a JSON escape, while this literal holds its encoded form, so
  // the match shows that the host decoded the escape.
  EXPECT_EQ(f[6], (nlohmann::json{{"id", 7}, {"value", "caf\u00e9"}}));

  // Another process finds the clip after the host has exited, so it was really stored.
  tavtest::TavRun list = tavtest::tav({"--json", "list"});
  EXPECT_NE(list.out.find("http://127.0.0.1/page"), std::string::npos) << list.out;
}

TEST_F(HostTest, BadMessagesGetAnErrorAndTheSessionGoesOn) {
  std::string before = storeState();
  // One text more than Dispatch has parameters.
  std::vector<std::string> eighteen(18, "wdBrowserInit");
  struct Case {
    const char* what;
    std::string bytes;
    // Whether the error must carry the id. It can when the message parsed and its id is an
    // integer; the overlong frame, 4,194,305 bytes, is refused by its length before any of its
    // body is read.
    bool hasId;
  } cases[] = {
      {"not JSON", frame("{\"id\": 1, \"call\": ["), false},
      {"invalid UTF-8", frame("{\"id\": 1, \"call\": [\"wdUrl\xff\"]}"), false},
      {"overlong UTF-8", frame("{\"id\": 1, \"call\": [\"\xc0\xaf\"]}"), false},
      {"empty frame", frame(""), false},
      {"array", frame("[\"wdBrowserInit\"]"), false},
      {"no id", frame("{\"call\": [\"wdBrowserInit\"]}"), false},
      {"fractional id", frame("{\"id\": 1.5, \"call\": [\"wdBrowserInit\"]}"), false},
      {"text id", frame("{\"id\": \"1\", \"call\": [\"wdBrowserInit\"]}"), false},
      {"no call", frame("{\"id\": 7}"), true},
      {"empty call", frame("{\"id\": 7, \"call\": []}"), true},
      {"call not an array", frame("{\"id\": 7, \"call\": \"wdBrowserInit\"}"), true},
      {"number in call", frame("{\"id\": 7, \"call\": [\"wdBrowserInit\", 5]}"), true},
      {"eighteen texts", request(7, eighteen), true},
      {"NUL in a text", frame("{\"id\": 7, \"call\": [\"wdBrowserInit\\u0000x\"]}"), true},
      {"empty command", request(7, {""}), true},
      {"echo of a number", frame("{\"id\": 7, \"echo\": 5}"), true},
      {"longer than 4 MiB", frame(std::string((4u << 20) + 1, ' ')), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The good request behind each bad one proves that the host took exactly the bad frame from
    // the input. One byte too many or too few would make it read the next header from the wrong
    // place.
    tavtest::TavRun run =
        tavtest::tav({}, c.bytes + request(9, {"wdDebugPrint", "still here"}), kHost);
    EXPECT_EQ(run.code(), 0) << run.err;
    std::vector<nlohmann::json> f = framesOf(run.out);
    ASSERT_EQ(f.size(), 2u) << run.out;
    EXPECT_TRUE(f[0].contains("error")) << f[0];
    EXPECT_EQ(f[0].contains("id"), c.hasId) << f[0];
    EXPECT_EQ(f[1], (nlohmann::json{{"id", 9}}));
  }
  EXPECT_EQ(storeState(), before);
}

TEST_F(HostTest, CutInputEndsTheSessionCleanly) {
  std::string before = storeState();
  // The body is over 1000 bytes long, so each cut below leaves the length whole and the body
  // short.
  std::string big = request(1, {"wdDebugPrint", std::string(1000, 'x')});
  struct Case {
    const char* what;
    std::string bytes;
    // Frames expected before the input gives out. The length of 4 GiB - 1 earns one, because the
    // host answers an overlong frame first and finds the end of input only while skipping its
    // body.
    size_t answers;
  } cases[] = {
      {"half a length", std::string("\x10\x00", 2), 0},
      {"length without body", frame("{}").substr(0, 4), 0},
      {"body cut short", big.substr(0, big.size() - 10), 0},
      {"a length of 4 GiB - 1 and nothing after it", std::string("\xff\xff\xff\xff", 4), 1},
      {"a good request, then a cut one", request(2, {"wdBrowserInit"}) + big.substr(0, 50), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tavtest::TavRun run = tavtest::tav({}, c.bytes, kHost);
    // Input that ends inside a message is still exit code 0; the host merely notes it on standard
    // error.
    EXPECT_EQ(run.code(), 0) << run.err;
    EXPECT_EQ(framesOf(run.out).size(), c.answers);
  }
  // The record made by the cut session went with it.
  EXPECT_EQ(storeState(), before);
}

TEST_F(HostTest, NothingButFramesOnStandardOutputWithDiagnosticsOn) {
  // Must be set before the host starts, since the library checks the debug level in NSGetModule.
  tavtest::tav({"setting", "set", "DebugLvl", "1"});
  tavtest::TavRun run = tavtest::tav(
      {}, request(1, {"wdDebugPrint", "to the console"}) + request(2, {"wdBrowserInit"}), kHost);
  EXPECT_EQ(run.code(), 0);
  EXPECT_EQ(framesOf(run.out).size(), 2u);
  // The diagnostics are not lost: they arrive on standard error, where the host points descriptor
  // 1 before it loads the library.
  EXPECT_NE(run.err.find("to the console"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Xpclink::Observe, aTopic(xpcom-startup)"), std::string::npos);
}

TEST_F(HostTest, RecordsGoWhenTheBrowserGoesAndAKilledHostLeavesTheStoreConsistent) {
  std::string id;
  {
    LiveHost host;
    id = host.call(1, {"wdBrowserInit"}).value("value", "");
    ASSERT_FALSE(id.empty());
    // call() waits for the answer, so the URL is in place before another process looks for it.
    host.call(2, {"wdUrlSet", id, "http://127.0.0.1/open"});
    EXPECT_NE(storeState().find("http://127.0.0.1/open"), std::string::npos);
    // The browser disappears in the middle of a message.
    host.send(request(3, {"wdTitleSet", id, "cut"}).substr(0, 9));
    // The nine bytes sent are the length and five bytes of body, so the host meets the end of
    // input inside a frame.
    host.closeInput();
    // Waiting also orders the check below: the host unloads the library, which clears its records,
    // before it exits.
    EXPECT_TRUE(tavtest::exitedWithZero(host.wait()));
  }
  EXPECT_EQ(storeState().find("http://127.0.0.1/open"), std::string::npos);

  {
    LiveHost host;
    id = host.call(1, {"wdBrowserInit"}).value("value", "");
    host.call(2, {"wdUrlSet", id, "http://127.0.0.1/term"});
    // The input stays open here, so the host can stop only through its signal handler. It must
    // leave by the normal path with status 0, not die of the signal.
    host.signal(SIGTERM);
    EXPECT_TRUE(tavtest::exitedWithZero(host.wait()));
  }
  EXPECT_EQ(storeState().find("http://127.0.0.1/term"), std::string::npos);

  {
    LiveHost host;
    id = host.call(1, {"wdBrowserInit"}).value("value", "");
    host.call(2, {"wdUrlSet", id, "http://127.0.0.1/killed"});
    nlohmann::json saved =
        host.call(3, {"wdClipSave", id, "", "127.0.0.1", "http://127.0.0.1/killed", "", "Killed",
                      "kept", "3", "review"});
    EXPECT_GT(std::stoi(saved.value("value", "0")), 0) << saved;
    // No destructor runs after this signal, so the library's own clearing of records at unload
    // cannot have done the work checked below.
    host.signal(SIGKILL);
    host.wait();
  }
  // The clip is there and readable; the killed host's record is freed.
  tavtest::TavRun list = tavtest::tav({"--json", "list"});
  EXPECT_EQ(list.code(), 0) << list.err;
  EXPECT_NE(list.out.find("http://127.0.0.1/killed"), std::string::npos) << list.out;
  tavtest::TavRun sessions = tavtest::tav({"--json", "exec", "wdSessionGet"});
  EXPECT_EQ(sessions.out.find("http://127.0.0.1/killed"), std::string::npos) << sessions.out;
}

}  // namespace
