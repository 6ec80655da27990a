// Root, thread and browser records outside the region: layouts of new
// records, element operations, thread registration and browser-id checks.
// Records in the region and the show texts: records_multiprocess_test.cc.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "region/record_types.h"
#include "region/root_record.h"
#include "region/zu_global.h"

namespace {

// Doubles as a leak check: the count of live process-heap buffers must be the same after a test
// body as before it. Records built in raw storage must therefore be destructed by hand.
class RecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tav-records-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setenv("TAVEXT_ROOT", root_.c_str(), 1);
    registerRecordTypes(zuMem());
    // The ZuMem is shared by all tests of the process, so only the difference to this starting
    // count means anything.
    live_ = zuMem()->localBuffers().liveCount();
  }
  void TearDown() override {
    EXPECT_EQ(zuMem()->localBuffers().liveCount(), live_);
    std::filesystem::remove_all(root_);
  }
  std::string root_;
  int32_t live_ = 0;
};

// Collects the TIDs in list order. The limit of 100 ends the walk if bad links ever form a ring.
std::vector<int32_t> threadIds(const ZuGlobal& g) {
  std::vector<int32_t> tids;
  for (int32_t n = g.threads.iiFirst; n != 0 && tids.size() < 100; n = g.threads.nextOf(n)) {
    tids.push_back(static_cast<ZuThread*>(g.threads.elementOf(n))->TID);
  }
  return tids;
}

// Little-endian bytes of the empty forms.
void putInt(std::vector<uint8_t>& b, int32_t v) {
  // Lowest byte first: 29 becomes 1d 00 00 00.
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void putEmptyArray(std::vector<uint8_t>& b, int type) {  // {0, type, 0, 1, 0, iiLen 0}
  putInt(b, 0);
  b.insert(b.end(), {static_cast<uint8_t>(type), 0, 1, 0});
  putInt(b, 0);
}
void putEmptyList(std::vector<uint8_t>& b, int type) {  // {0, 0, count 0, type, 0}
  putInt(b, 0);
  putInt(b, 0);
  b.insert(b.end(), {0, 0, static_cast<uint8_t>(type), 0});
}

// Spells out the bytes of a newly made record of each type, so a moved, added or resized field
// fails here. Processes share these layouts through the region.
TEST_F(RecordsTest, NewRecordsThroughTheTypeTable) {
  std::vector<uint8_t> thread, browser, global;
  putInt(thread, 0);
  putEmptyArray(thread, kZuTypeStr);
  putInt(browser, 0);
  putInt(browser, 0);
  // Two ints, seven 12-byte arrays and a final int: 8 + 84 + 4 = 96 bytes.
  for (int i = 0; i < 7; ++i) putEmptyArray(browser, kZuTypeChar);
  putInt(browser, 0);
  putEmptyList(global, kZuTypeThread);
  putEmptyList(global, kZuTypeBrowser);
  putInt(global, 0);
  for (int i = 0; i < 6; ++i) putEmptyArray(global, kZuTypeStr);
  for (int i = 0; i < 6; ++i) putEmptyArray(global, kZuTypeChar);
  // Two lists, one int and twelve arrays make 24 + 4 + 144 = 172 bytes; the remaining 60 bytes of
  // a new root must all be zero.
  global.resize(232, 0);

  struct Case {
    int id;
    const std::vector<uint8_t>& bytes;
  } cases[] = {{kZuTypeThread, thread}, {kZuTypeBrowser, browser}, {kZuTypeGlobal, global}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Checked before the contents, since memcmp below reads as many bytes as the expected form
    // has.
    EXPECT_EQ(zuMem()->type(c.id).size, static_cast<int32_t>(c.bytes.size()));
    ZuVar v;
    // One element with no header in front of it; allocVar has to construct it through the type
    // table.
    v.allocVar(c.id, 0, 1);
    ASSERT_NE(v.elemAt(0), nullptr);
    EXPECT_EQ(std::memcmp(v.elemAt(0), c.bytes.data(), c.bytes.size()), 0);
  }
}

TEST_F(RecordsTest, FirstRegistrationWins) {
  // A fresh ZuMem of its own, so the shared one keeps its entries.
  // A ZuMem lives for the process (never destroyed): keep it reachable.
  static ZuMem* mem = ZuMem::create();  // registers the record types itself
  auto threadConstruct = mem->type(kZuTypeThread).construct;
  ASSERT_NE(threadConstruct, nullptr);
  // Has the same size as ZuThread but sets no callbacks, so the construct pointer tells whether
  // the entry was replaced.
  ZuType plain{};
  plain.size = 16;
  mem->registerType(kZuTypeThread, plain);
  EXPECT_EQ(mem->type(kZuTypeThread).construct, threadConstruct);
  EXPECT_EQ(mem->type(kZuTypeBrowser).size, 96);
  auto construct = mem->type(kZuTypeGlobal).construct;
  registerRecordTypes(mem);
  EXPECT_EQ(mem->type(kZuTypeGlobal).construct, construct);
}

// Any two different TIDs compare as -1, whichever is larger. The result therefore tells equal from
// unequal but gives no order to sort by.
TEST_F(RecordsTest, BrowserCompareUsesOnlyTheTid) {
  struct Case {
    int32_t tidA, tidB;
    const char *urlA, *urlB;
    int want;
  } cases[] = {{5, 5, "http://a/", "http://b/", 0},
               {0, 0, "x", "", 0},
               {1, 2, "same", "same", -1},
               {2, 1, "same", "same", -1}};
  const ZuType& t = zuMem()->type(kZuTypeBrowser);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tidA << " " << c.tidB);
    ZuBrowser a, b;
    a.TID = c.tidA;
    b.TID = c.tidB;
    a.URL = c.urlA;
    b.URL = c.urlB;
    // AGENT and PSTMT differ in every case, also in those that expect 0, which shows that compare
    // ignores them.
    a.AGENT = kAgentIe;
    b.PSTMT = 3;
    EXPECT_EQ(zuCompare(t, &a, &b), c.want);
  }
}

// Taken as unsigned, -1 is 4294967295, so it ranks above 1 and above 0. Unlike browser records,
// threads do get a real order.
TEST_F(RecordsTest, ThreadCompareIsUnsigned) {
  struct Case {
    int32_t a, b;
    int want;
  } cases[] = {{1, 2, -1}, {2, 1, 1}, {3, 3, 0}, {-1, 1, 1}, {0, -1, -1}};
  const ZuType& t = zuMem()->type(kZuTypeThread);
  for (const Case& c : cases) {
    ZuThread a, b;
    a.TID = c.a;
    b.TID = c.b;
    EXPECT_EQ(zuCompare(t, &a, &b), c.want) << c.a << " " << c.b;
  }
}

// Only the exact values 10000 and 20000 have a class; 15000 and 30000 show that values between or
// beyond them are not rounded to one.
TEST_F(RecordsTest, AgentClass) {
  struct Case {
    int32_t agent;
    int want;
  } cases[] = {{10000, 0}, {20000, 1}, {0, -1}, {15000, -1}, {30000, -1}, {-10000, -1}};
  for (const Case& c : cases) EXPECT_EQ(zuAgentClass(c.agent), c.want) << c.agent;
}

TEST_F(RecordsTest, BrowserCopyClearAndDestructThroughTheTypeTable) {
  const ZuType& t = zuMem()->type(kZuTypeBrowser);
  ZuBrowser a;
  a.TID = 3;
  a.AGENT = kAgentFirefox;
  a.URL = "http://example.org/";
  a.TITLE = "Title";
  a.PSTMT = 77;
  // Raw storage has no constructor or destructor run for it: copyConstruct must come first and
  // t.destruct last, or the shared texts would keep a reference.
  alignas(ZuBrowser) uint8_t raw[sizeof(ZuBrowser)];
  t.copyConstruct(raw, &a);
  auto* b = reinterpret_cast<ZuBrowser*>(raw);
  EXPECT_EQ(b->TID, 3);
  EXPECT_EQ(b->AGENT, kAgentFirefox);
  EXPECT_EQ(b->PSTMT, 77);
  EXPECT_EQ(b->URL.iiAddr, a.URL.iiAddr);  // shared
  EXPECT_EQ(a.URL.refCount(), 2);
  // Clear lets go of the texts but keeps the TID, and the record stays constructed, so it can be
  // assigned to again below.
  t.clear(raw);
  EXPECT_TRUE(b->URL.empty());
  EXPECT_TRUE(b->TITLE.empty());
  EXPECT_EQ(b->TID, 3);
  EXPECT_EQ(a.URL.refCount(), 1);
  t.assign(raw, &a);
  EXPECT_EQ(b->TITLE.str(), "Title");
  t.destruct(raw);
  EXPECT_EQ(a.TITLE.refCount(), 1);
}

TEST_F(RecordsTest, RegisteringAThreadTwiceWithReplaceLeavesOneRecordAtTheEnd) {
  ZuGlobal g;
  int32_t first = registerThread(&g, 100, false);
  registerThread(&g, 200, false);
  EXPECT_EQ(threadIds(g), (std::vector<int32_t>{100, 200}));
  // Without replace an existing record stays where it is.
  EXPECT_EQ(registerThread(&g, 100, false), first);
  EXPECT_EQ(threadIds(g), (std::vector<int32_t>{100, 200}));
  // With replace the old record of 100 is dropped and a new one is added at the end, so the order
  // turns from 100, 200 into 200, 100.
  int32_t again = registerThread(&g, 100, true);
  EXPECT_EQ(threadIds(g), (std::vector<int32_t>{200, 100}));
  EXPECT_EQ(g.threads.iiLast, again);
  EXPECT_EQ(g.threads.size(), 2);

  // Unregistering a thread without a record changes nothing.
  int32_t firstNode = g.threads.iiFirst, lastNode = g.threads.iiLast;
  int16_t count = g.threads.count;
  unregisterThread(&g, 300);
  EXPECT_EQ(threadIds(g), (std::vector<int32_t>{200, 100}));
  EXPECT_EQ(g.threads.iiFirst, firstNode);
  EXPECT_EQ(g.threads.iiLast, lastNode);
  EXPECT_EQ(g.threads.count, count);
  unregisterThread(&g, 100);
  EXPECT_EQ(threadIds(g), (std::vector<int32_t>{200}));
  // A null root is accepted by both calls: registering answers 0, which is no node id, and
  // unregistering does nothing.
  EXPECT_EQ(registerThread(nullptr, 1, true), 0);
  unregisterThread(nullptr, 1);
}

// Follows one filled root through copy, assignment, compare, clear and destruct, to pin down which
// parts are duplicated, which are shared and which clear leaves alone.
TEST_F(RecordsTest, GlobalCopyAssignClearAndCompare) {
  const ZuType& t = zuMem()->type(kZuTypeGlobal);
  ZuGlobal g;
  registerThread(&g, 1, false);
  registerThread(&g, 2, false);
  ZuBrowser b;
  b.TID = 7;
  b.URL = "http://example.org/";
  int32_t browserId = g.browsers.append(&b);
  // The same text goes into two queues, so its reference count shows at the end whether the copies
  // added or lost any holder.
  ZuStr queued("queued");
  g.SEARCHs[0].append(queued);
  g.KEYWORDs[1].append(queued);
  g.nextSEARCH[1] = "pending";
  g.nextELT[0] = "element";
  g.nextTIME[1] = 99;
  g.lastBROWSER = browserId;
  g.lastTIME = 5;
  g.passwordFlag = 1;
  // Non-zero bytes, because an unset digest is all zero and a copy that skipped the field would
  // otherwise go unnoticed.
  std::memset(g.passwordDigest, 0xAB, sizeof g.passwordDigest);
  g.ACTIVE[0] = 42;

  alignas(ZuGlobal) uint8_t raw[sizeof(ZuGlobal)];
  t.copyConstruct(raw, &g);
  auto* copy = reinterpret_cast<ZuGlobal*>(raw);
  // Lists: new nodes holding copies of the elements.
  EXPECT_EQ(threadIds(*copy), (std::vector<int32_t>{1, 2}));
  EXPECT_NE(copy->threads.iiFirst, g.threads.iiFirst);
  ASSERT_NE(copy->browsers.iiFirst, 0);
  EXPECT_NE(copy->browsers.iiFirst, browserId);
  auto* copiedBrowser = static_cast<ZuBrowser*>(copy->browsers.elementOf(copy->browsers.iiFirst));
  EXPECT_EQ(copiedBrowser->TID, 7);
  EXPECT_EQ(copiedBrowser->URL.iiAddr, b.URL.iiAddr);
  // Texts and queues shared, numbers and digest copied as they are.
  EXPECT_EQ(copy->SEARCHs[0].iiAddr, g.SEARCHs[0].iiAddr);
  EXPECT_EQ(copy->SEARCHs[0].iiLen, 1);
  EXPECT_EQ(copy->KEYWORDs[1].iiAddr, g.KEYWORDs[1].iiAddr);
  EXPECT_EQ(copy->nextSEARCH[1].iiAddr, g.nextSEARCH[1].iiAddr);
  EXPECT_EQ(copy->nextELT[0].str(), "element");
  EXPECT_EQ(copy->nextTIME[1], 99);
  // Copied as a plain number, so in the copy it still names g's node and not the copy's own, which
  // has a different id.
  EXPECT_EQ(copy->lastBROWSER, browserId);
  EXPECT_EQ(copy->lastTIME, 5);
  EXPECT_EQ(copy->passwordFlag, 1);
  EXPECT_EQ(std::memcmp(copy->passwordDigest, g.passwordDigest, 32), 0);
  EXPECT_EQ(copy->ACTIVE[0], 42);

  // Assignment replaces the lists instead of adding to them.
  ZuGlobal other;
  // This record of thread 9 must be gone after the assignment; had the lists been joined, the ids
  // would be 9, 1, 2.
  registerThread(&other, 9, false);
  t.assign(&other, &g);
  EXPECT_EQ(threadIds(other), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(other.browsers.size(), 1);
  EXPECT_EQ(other.nextSEARCH[1].str(), "pending");
  // compare: always equal.
  ZuGlobal empty;
  EXPECT_EQ(zuCompare(t, &g, &empty), 0);

  // clear empties the thread list and nothing else.
  t.clear(raw);
  EXPECT_EQ(copy->threads.iiFirst, 0);
  EXPECT_EQ(copy->browsers.size(), 1);
  EXPECT_EQ(copy->nextSEARCH[1].str(), "pending");
  EXPECT_EQ(copy->ACTIVE[0], 42);
  // Clear left the browser list and the texts in place; this gives them back, as TearDown's count
  // requires.
  t.destruct(raw);
  // The third holder is queued itself. The copies share g's queue buffers as a whole, so they add
  // no reference to the text inside, even though other is still alive.
  EXPECT_EQ(queued.refCount(), 3);  // g's two queues still hold it
}

TEST_F(RecordsTest, FindBrowserRefusesIdsThatNameNoBrowserRecord) {
  ZuGlobal g;
  ZuBrowser b;
  b.TID = 1;
  // The root lives outside the region, so its one node gets a negative local id. findBrowser must
  // refuse that id even though the node is in the list.
  int32_t localId = g.browsers.append(&b);
  const int32_t page = region::kHeaderSize;
  // Ids from outside: below 1, region header, page header, a cell's middle,
  // heap, beyond the region, a local node id, and a cell start that is no
  // node of the list.
  for (int32_t id : {0, -1, localId, 8, page + 0, page + 12, page + 1777, page + 4096, page + 4104,
                     region::kRegionSize, region::kRegionSize + 32, page + 32, page + 1776}) {
    EXPECT_EQ(findBrowser(&g, id), nullptr) << id;
  }
  // The id is a well-formed cell offset, so here it is the null root that must lead to the null
  // answer.
  EXPECT_EQ(findBrowser(nullptr, page + 32), nullptr);
}

}  // namespace
