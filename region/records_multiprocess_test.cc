// Records in the shared region, seen from several processes, and the show
// texts of lists and records. Every case runs records_child programs on an
// instance root of its own, so each gets a fresh region; the test process
// itself never maps a region.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "port/shared_memory.h"
#include "region/page_allocator.h"

namespace {

using Values = std::map<std::string, std::string>;

// A file that cannot be opened reads as an empty text, so a missing log or output shows up as a
// failed comparison in the caller.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Splits at white space, so a value must be one non-empty word: "url0" with an empty value would
// take the next line's name as its value and shift all later pairs. A repeated name keeps its last
// value.
void parseValues(const std::string& text, Values* out) {
  std::istringstream lines(text);
  std::string name, value;
  while (lines >> name >> value) (*out)[name] = value;
}

// A name that was not printed gives INT32_MIN, which no expected value here equals; 0 or -1 would
// be mistaken for a real answer.
int toInt(const Values& v, const std::string& name) {
  auto it = v.find(name);
  return it == v.end() ? INT32_MIN : std::atoi(it->second.c_str());
}

class RecordsMultiprocessTest : public ::testing::Test {
 protected:
  // mkdtemp writes the final name into tmpl, hence the writable array. The environment variable is
  // inherited over fork and exec, which is how every child of a case finds the same root.
  void SetUp() override {
    char tmpl[] = "/tmp/tav-records-mp-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setenv("TAVEXT_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    // Runs after a failed ASSERT too, when the writer may still be waiting on its input; it has to
    // end before its region is unlinked. Without a writer this does nothing.
    stopWriter();
    // The region and its locks of this case's root.
    EXPECT_TRUE(port::unlinkSharedObjectsOfRoot().ok());
    std::filesystem::remove_all(root_);
  }

  std::string child() const { return std::string(TAV_BIN_DIR) + "/records_child"; }

  // Runs records_child with args to its end; its "name value" lines go to
  // *out. True when it exited with 0.
  bool runChild(const std::vector<std::string>& args, Values* out) {
    // Each run in a case uses this same file; O_TRUNC drops the lines of the run before.
    std::string outPath = root_ + "/child.out";
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // The forked copy leaves through _exit, so it does not run the test program's exit handlers
      // or flush its copied stdio buffers. Both 126 and 127 make runChild answer false.
      if (fd < 0) _exit(126);
      dup2(fd, STDOUT_FILENO);
      std::vector<char*> argv;
      std::string path = child();
      argv.push_back(path.data());
      // argv holds bare pointers into path and args, which stay alive until execv replaces the
      // process. execv does not write to the strings, so the const_cast is harmless.
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(path.c_str(), argv.data());
      _exit(127);
    }
    int status = -1;
    // The output is read only after the child has ended, so the file is complete by then.
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
    parseValues(slurp(outPath), out);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // Starts "records_child write" and reads its lines up to "ready"; the
  // writer keeps the region mapped until stopWriter().
  bool startWriter(Values* out) {
    // in carries the test's end-of-file signal to the writer, outPipe the writer's lines back to
    // the test.
    int in[2], outPipe[2];
    if (pipe(in) != 0) return false;
    if (pipe(outPipe) != 0) return false;
    writer_ = fork();
    if (writer_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(outPipe[1], STDOUT_FILENO);
      // The writer must not keep its own copy of the write end: its read would then never reach
      // end of file, and stopWriter would wait for good.
      close(in[1]);
      close(outPipe[0]);
      std::string path = child();
      execl(path.c_str(), path.c_str(), "write", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    // With the parent's write end closed, read returns 0 when the writer dies before "ready 1",
    // and the loop ends instead of blocking.
    close(outPipe[1]);
    writerInput_ = in[1];
    std::string text;
    char buf[256];
    // A read may stop in the middle of a line, so the marker is looked for in all the text
    // gathered so far.
    while (text.find("ready 1") == std::string::npos) {
      ssize_t n = read(outPipe[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    // The writer prints nothing after its marker, so closing the read end here cannot hit it with
    // SIGPIPE.
    close(outPipe[0]);
    parseValues(text, out);
    return writer_ > 0 && text.find("ready 1") != std::string::npos;
  }

  // Lets the writer end; its exit status (0 = success, -1 = no writer).
  int stopWriter() {
    if (writer_ <= 0) return -1;
    // Closing the last write end is what lets the writer's read return 0. Programs started by
    // runChild inherit this descriptor as well, but runChild has waited for them before it
    // returns.
    close(writerInput_);
    int status = -1;
    waitpid(writer_, &status, 0);
    writer_ = -1;
    // 128 stands for a writer ended by a signal, so it cannot pass for a normal exit with 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  }

  std::string root_;
  // Above 0 only while a writer is running or not yet waited for; writerInput_ is meaningful only
  // then.
  pid_t writer_ = -1;
  int writerInput_ = -1;
};

TEST_F(RecordsMultiprocessTest, RootIsMadeOnceInPageZeroAndSeenByOtherProcesses) {
  Values w;
  ASSERT_TRUE(startWriter(&w));
  // The pages follow the region header, so page 0 covers the offsets from kHeaderSize up to
  // kHeaderSize + kPageSize.
  const int page0 = region::kHeaderSize, page1 = page0 + region::kPageSize;
  int root = toInt(w, "root");
  EXPECT_GE(root, page0);
  EXPECT_LT(root, page1);
  // Root slot 0 names the root's buffer: one ZuGlobal, no header.
  EXPECT_EQ(toInt(w, "slotType"), 31);
  EXPECT_EQ(toInt(w, "slotHeadLen"), 0);
  EXPECT_EQ(toInt(w, "slotCount"), 1);
  // root is the offset of the record's data, while slotAddr is the id of its buffer head. rootHead
  // was worked out back from the data pointer and must give the same id.
  EXPECT_EQ(toInt(w, "slotAddr"), toInt(w, "rootHead"));
  EXPECT_TRUE(region::isCellOffset(toInt(w, "slotAddr")));
  EXPECT_LT(toInt(w, "slotAddr"), page1);
  EXPECT_EQ(toInt(w, "again"), 1);

  // The writer still holds the region mapped, so both readers must find the existing root at the
  // same offset and not make another.
  for (int i = 0; i < 2; ++i) {
    Values r;
    ASSERT_TRUE(runChild({"read"}, &r));
    EXPECT_EQ(toInt(r, "root"), root);
  }
  EXPECT_EQ(stopWriter(), 0);
}

TEST_F(RecordsMultiprocessTest, BrowserListWalkedAndSearchedFromAnotherProcess) {
  Values w;
  ASSERT_TRUE(startWriter(&w));
  const int page = region::kHeaderSize;
  // The first three ids are real records, given out of list order; the other ten must all be
  // refused.
  std::vector<std::string> ids = {w["browser1"],
                                  w["browser0"],
                                  w["browser2"],
                                  "0",
                                  "-5",
                                  std::to_string(page + 4),             // page header
                                  std::to_string(page + 1777),          // inside a cell
                                  std::to_string(page + 4104),          // heap
                                  std::to_string(region::kRegionSize),  // past the end
                                  w["url0Addr"],
                                  w["url1Addr"],  // string buffers: cells, not browser nodes
                                  w["thread"],    // a node of the thread list
                                  std::to_string(page + 32 + 4 * 435)};  // a free handle cell
  std::vector<std::string> args = {"read"};
  args.insert(args.end(), ids.begin(), ids.end());
  Values r;
  ASSERT_TRUE(runChild(args, &r));

  ASSERT_EQ(toInt(r, "nodes"), 3);
  const int tids[3] = {11, 22, 33};
  const char* urls[3] = {"http://one.example/",
                         "http://two.example/a/long/path/beyond/forty/characters",
                         "http://three.example/"};
  for (int i = 0; i < 3; ++i) {
    std::string n = std::to_string(i);
    EXPECT_EQ(r["node" + n], w["browser" + n]);
    EXPECT_EQ(toInt(r, "tid" + n), tids[i]);
    EXPECT_EQ(r["url" + n], urls[i]);
    EXPECT_EQ(r["prev" + n], i == 0 ? "0" : w["browser" + std::to_string(i - 1)]);
    EXPECT_EQ(r["next" + n], i == 2 ? "0" : w["browser" + std::to_string(i + 1)]);
  }
  EXPECT_EQ(r["last"], w["browser2"]);
  // These ids are well-formed cell offsets, so the refusals expected below cannot come from the
  // offset check alone.
  for (const char* key : {"url0Addr", "url1Addr", "thread"}) {
    EXPECT_TRUE(region::isCellOffset(toInt(w, key))) << key;
  }

  // The writer gave record i the TID 11 * (i + 1), so browser1, browser0 and browser2 answer 22,
  // 11 and 33. The child prints -1 where findBrowser returned null.
  const int want[] = {22, 11, 33, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  ASSERT_EQ(std::size(want), ids.size());
  for (size_t k = 0; k < ids.size(); ++k) {
    EXPECT_EQ(toInt(r, "find" + std::to_string(k)), want[k]) << "id " << ids[k];
  }
  EXPECT_EQ(stopWriter(), 0);
}

TEST_F(RecordsMultiprocessTest, RegionListsGiveBackEverythingAndCopyOutToLocalNodes) {
  Values c;
  ASSERT_TRUE(runChild({"churn"}, &c));
  // The child adds 40 records and removes those with even index, which leaves 20. The last has
  // index 39, hence TID 40 and a URL of 39 * 3 = 117 characters.
  const std::pair<const char*, int> want[] = {{"regionIdsPositive", 1}, {"localIdsNegative", 1},
                                              {"regionListEmpty", 1},   {"copiedNodes", 20},
                                              {"lastTid", 40},          {"lastUrlLen", 117},
                                              {"localUrl", 1},          {"localLeft", 0},
                                              {"regionRestored", 1},    {"regionValid", 1}};
  for (const auto& [key, value] : want) EXPECT_EQ(toInt(c, key), value) << key;
}

TEST_F(RecordsMultiprocessTest, ShowTexts) {
  Values v;
  ASSERT_TRUE(runChild({"show"}, &v));
  // Shown as id_address: the id in decimal, the address in hex without a prefix, just as the child
  // printed them, so the strings can be joined unchanged.
  auto node = [&](const char* id) {
    if (std::string(id) == "none") return std::string("0_0");
    return v[id] + "_" + v[std::string(id) + "Data"];
  };
  // bufLen is the 8-byte node header plus one 4-byte int, 12 in all.
  auto element = [&](const char* id, int value) {
    std::string data = v[std::string(id) + "Data"];
    return "\n\t\tZuInd::Show, this(" + v[std::string(id) + "Head"] + "), iiCount(1), data(" +
           data + "), bufLen(12)__local(0_" + data + ")_int(" + std::to_string(value) + "))";
  };
  // PSTMT is shown in hex, so 0x1f becomes 1f, and texts that were not set appear as (null). The
  // thread list is the first member of the root, so its address is that of the root itself.
  std::string want =
      "\n\n\nZuListT::show, type(4), headLen(8)"
      "\n\nZuListBase::show, this(" +
      v["list"] + "), iiFirst(" + node("first") + "), iiLast(" + node("second") + ")\n\n" +
      "\n\tZuListT_base::Node::show, addr(" + node("first") + "), Prev(0_0), Next(" +
      node("second") + "), " + element("first", 7) + "\n\tZuListT_base::Node::show, addr(" +
      node("second") + "), Prev(" + node("first") + "), Next(0_0), " + element("second", 8) +
      "\n\n" +
      "\nZuBrowser::show, TID(5), AGENT(10000), URL(http://example.org/), ICON((null)), "
      "TITLE((null)), ELT((null)), TEXT((null)), SEARCH((null)), KEYWORD(kw), PSTMT(1f)" +
      "\nZuThread::show, TID(12)\nZuArrayT::show, type(11), headLen(0)"
      "\n\tZuArray::show, this(" +
      v["threadArray"] + "), iiLen(0), iiAddr(0))" +
      "\nZuGlobal::show"
      "\n\n\nZuListT::show, type(29), headLen(8)\n\nZuListBase::show, this(" +
      v["global"] + "), iiFirst(0_0), iiLast(0_0)\n\n\n\n" +
      "\n\n\nZuListT::show, type(30), headLen(8)\n\nZuListBase::show, this(" + v["browsers"] +
      "), iiFirst(0_0), iiLast(0_0)\n\n\n\n";
  // The whole log is compared, so one extra diagnostic line fails the case as well.
  EXPECT_EQ(slurp(root_ + "/show.log"), want);
}

}  // namespace
