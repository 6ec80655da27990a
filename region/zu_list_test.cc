// Two-way lists of typed elements (process-heap lists; lists in the region
// are covered by the region tests).
#include "region/zu_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "region/builtin_types.h"
#include "region/zu_data_head.h"
#include "region/zu_str.h"

namespace {

// Every case runs on its own instance root and checks that all process-heap
// buffers it made come back.
class ZuListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tav-list-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setenv("TAVEXT_ROOT", root_.c_str(), 1);
    live_ = zuMem()->localBuffers().liveCount();
  }
  void TearDown() override {
    EXPECT_EQ(zuMem()->localBuffers().liveCount(), live_);
    std::filesystem::remove_all(root_);
  }
  std::string root_;
  int32_t live_ = 0;
};

// Node ids from iiFirst along next, and from iiLast along prev (reversed back
// into forward order), so a test sees both directions of the links.
std::vector<int32_t> forward(const ZuListT& l) {
  std::vector<int32_t> ids;
  for (int32_t n = l.iiFirst; n != 0 && ids.size() < 1000; n = l.nextOf(n)) ids.push_back(n);
  return ids;
}
std::vector<int32_t> backward(const ZuListT& l) {
  std::vector<int32_t> ids;
  for (int32_t n = l.iiLast; n != 0 && ids.size() < 1000; n = l.prevOf(n))
    ids.insert(ids.begin(), n);
  return ids;
}
std::vector<int32_t> ints(const ZuListT& l) {
  std::vector<int32_t> values;
  for (int32_t n : forward(l)) values.push_back(*static_cast<int32_t*>(l.elementOf(n)));
  return values;
}
std::vector<std::string> strings(const ZuListT& l) {
  std::vector<std::string> values;
  for (int32_t n : forward(l)) values.push_back(static_cast<ZuStr*>(l.elementOf(n))->str());
  return values;
}
// Appends the values to an int list and records the node ids.
void fill(ZuListT& l, std::initializer_list<int32_t> values, std::vector<int32_t>* ids = nullptr) {
  for (int32_t v : values) {
    int32_t id = l.insertAfter(&v, l.iiLast);
    if (ids) ids->push_back(id);
  }
}

TEST_F(ZuListTest, LayoutOfAnEmptyList) {
  ZuListT l(kZuTypeBrowser);
  const uint8_t want[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 30, 0};
  EXPECT_EQ(std::memcmp(&l, want, sizeof want), 0);
  EXPECT_EQ(l.elementOf(0), nullptr);
  EXPECT_EQ(l.findFirst(&l), 0);
  EXPECT_FALSE(l.contains(0));
}

TEST_F(ZuListTest, ThreeAppendsGiveInsertionOrderAndLinksBothWays) {
  std::vector<int32_t> ids;
  ZuListT l(kZuTypeInt);
  fill(l, {10, 20, 30}, &ids);
  ASSERT_EQ(ids.size(), 3u);
  for (int32_t id : ids) EXPECT_NE(id, 0);
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[1], ids[2]);
  EXPECT_EQ(l.iiFirst, ids[0]);
  EXPECT_EQ(l.iiLast, ids[2]);
  EXPECT_EQ(forward(l), ids);
  EXPECT_EQ(backward(l), ids);
  EXPECT_EQ(l.prevOf(ids[0]), 0);
  EXPECT_EQ(l.nextOf(ids[2]), 0);
  EXPECT_EQ(ints(l), (std::vector<int32_t>{10, 20, 30}));
  EXPECT_EQ(l.count, 3);
  EXPECT_EQ(l.size(), 3);
  // One buffer per node, each with the list's single reference.
  EXPECT_EQ(zuMem()->localBuffers().liveCount(), live_ + 3);
  for (int32_t id : ids) EXPECT_EQ(zuHeadAt(id)->iiCount, 1);
}

TEST_F(ZuListTest, RemoveUnlinksReleasesAndKeepsTheCount) {
  struct Case {
    int removeIndex;
    std::vector<int32_t> left;
  } cases[] = {{0, {20, 30}}, {1, {10, 30}}, {2, {10, 20}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.removeIndex);
    std::vector<int32_t> ids;
    ZuListT l(kZuTypeInt);
    fill(l, {10, 20, 30}, &ids);
    l.remove(ids[c.removeIndex]);
    EXPECT_EQ(ints(l), c.left);
    EXPECT_EQ(forward(l), backward(l));
    EXPECT_FALSE(l.contains(ids[c.removeIndex]));
    EXPECT_EQ(l.count, 3);
    EXPECT_EQ(zuMem()->localBuffers().liveCount(), live_ + 2);
  }
}

TEST_F(ZuListTest, RemovingTheOnlyNodeEmptiesTheList) {
  std::vector<int32_t> ids;
  ZuListT l(kZuTypeInt);
  fill(l, {7}, &ids);
  l.remove(ids[0]);
  EXPECT_EQ(l.iiFirst, 0);
  EXPECT_EQ(l.iiLast, 0);
  EXPECT_EQ(l.count, 1);
  // The emptied list takes new nodes again.
  int32_t v = 8;
  int32_t n = l.insertAfter(&v, l.iiLast);
  EXPECT_EQ(l.iiFirst, n);
  EXPECT_EQ(l.iiLast, n);
}

TEST_F(ZuListTest, RemovingANodeThatIsNotInTheListChangesNothing) {
  std::vector<int32_t> ids, otherIds;
  ZuListT l(kZuTypeInt);
  fill(l, {1, 2, 3}, &ids);
  ZuListT other(kZuTypeInt);
  fill(other, {4}, &otherIds);
  int32_t removedId;
  {
    std::vector<int32_t> gone;
    ZuListT temp(kZuTypeInt);
    fill(temp, {9}, &gone);
    removedId = gone[0];
  }
  for (int32_t foreign : {otherIds[0], 0, removedId, -123456}) {
    SCOPED_TRACE(foreign);
    l.remove(foreign);
    EXPECT_EQ(forward(l), ids);
    EXPECT_EQ(backward(l), ids);
    EXPECT_EQ(ints(other), (std::vector<int32_t>{4}));
    EXPECT_EQ(l.count, 3);
  }
  // A second remove of the same node is a foreign node by then.
  l.remove(ids[1]);
  l.remove(ids[1]);
  EXPECT_EQ(ints(l), (std::vector<int32_t>{1, 3}));
}

TEST_F(ZuListTest, FindFirstReturnsTheNodeNearestToFirst) {
  ZuListT l(kZuTypeStr);
  std::vector<int32_t> ids;
  for (const char* s : {"b", "a", "c", "a"}) {
    ZuStr v(s);
    ids.push_back(l.insertAfter(&v, l.iiLast));
  }
  ZuStr a("a"), c("c"), missing("z"), empty;
  EXPECT_EQ(l.findFirst(&a), ids[1]);
  EXPECT_EQ(l.findFirst(&c), ids[2]);
  EXPECT_EQ(l.findFirst(&missing), 0);
  EXPECT_EQ(l.findFirst(&empty), 0);
  l.remove(ids[1]);
  EXPECT_EQ(l.findFirst(&a), ids[3]);

  // Without a compare operation the bytes decide.
  std::vector<int32_t> intIds;
  ZuListT n(kZuTypeInt);
  fill(n, {5, 6, 5}, &intIds);
  int32_t five = 5, six = 6, seven = 7;
  EXPECT_EQ(n.findFirst(&five), intIds[0]);
  EXPECT_EQ(n.findFirst(&six), intIds[1]);
  EXPECT_EQ(n.findFirst(&seven), 0);
}

TEST_F(ZuListTest, InsertAfterPlacesTheNodeBehindItsNeighbour) {
  std::vector<int32_t> ids;
  ZuListT l(kZuTypeInt);
  fill(l, {1, 3}, &ids);
  int32_t two = 2, zero = 0;
  int32_t mid = l.insertAfter(&two, ids[0]);
  EXPECT_EQ(ints(l), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(l.prevOf(mid), ids[0]);
  EXPECT_EQ(l.nextOf(mid), ids[1]);
  // after = 0 on a list that holds nodes puts the new one in front instead of
  // dropping the others.
  int32_t front = l.insertAfter(&zero, 0);
  EXPECT_EQ(l.iiFirst, front);
  EXPECT_EQ(ints(l), (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(forward(l), backward(l));
  EXPECT_EQ(l.count, 4);
  // A neighbour from another list is refused.
  std::vector<int32_t> otherIds;
  ZuListT other(kZuTypeInt);
  fill(other, {9}, &otherIds);
  EXPECT_EQ(l.insertAfter(&two, otherIds[0]), 0);
  EXPECT_EQ(l.count, 4);
  EXPECT_EQ(ints(other), (std::vector<int32_t>{9}));
  // An unregistered element type takes nothing.
  ZuListT unregistered(14);
  EXPECT_EQ(unregistered.insertAfter(&two, 0), 0);
  EXPECT_EQ(unregistered.iiFirst, 0);
}

TEST_F(ZuListTest, ClearAllReleasesEveryNode) {
  ZuListT empty(kZuTypeInt);
  empty.clearAll();
  EXPECT_EQ(empty.count, 0);
  EXPECT_EQ(empty.iiFirst, 0);
  EXPECT_EQ(empty.type, kZuTypeInt);

  ZuListT l(kZuTypeStr);
  ZuStr kept("kept text");
  for (int i = 0; i < 3; ++i) l.insertAfter(&kept, l.iiLast);
  // The elements share the string's buffer: one reference each.
  EXPECT_EQ(kept.refCount(), 4);
  l.clearAll();
  EXPECT_EQ(kept.refCount(), 1);
  EXPECT_EQ(l.iiFirst, 0);
  EXPECT_EQ(l.iiLast, 0);
  EXPECT_EQ(l.count, 0);
  EXPECT_EQ(l.type, kZuTypeStr);
}

TEST_F(ZuListTest, CopyAndAssignCopyTheElements) {
  ZuListT source(kZuTypeStr);
  for (const char* s : {"one", "two", "three"}) {
    ZuStr v(s);
    source.insertAfter(&v, source.iiLast);
  }
  ZuListT copy(source);
  EXPECT_EQ(copy.type, kZuTypeStr);
  EXPECT_EQ(strings(copy), strings(source));
  EXPECT_EQ(copy.count, 3);
  EXPECT_EQ(forward(copy), backward(copy));
  // New nodes, shared texts (both lists lie outside the region).
  std::vector<int32_t> a = forward(source), b = forward(copy);
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_NE(a[i], b[i]);
    EXPECT_EQ(static_cast<ZuStr*>(source.elementOf(a[i]))->iiAddr,
              static_cast<ZuStr*>(copy.elementOf(b[i]))->iiAddr);
  }
  // Writing a copied element leaves the source alone.
  static_cast<ZuStr*>(copy.elementOf(b[0]))->append("!");
  EXPECT_EQ(strings(source)[0], "one");
  EXPECT_EQ(strings(copy)[0], "one!");

  // Assignment clears the target first and takes the source's type.
  ZuListT target(kZuTypeInt);
  fill(target, {1, 2});
  target = source;
  EXPECT_EQ(target.type, kZuTypeStr);
  EXPECT_EQ(strings(target), strings(source));
  EXPECT_EQ(target.count, 3);
  target = target;
  EXPECT_EQ(strings(target), strings(source));

  // Appending a list to itself doubles it once.
  target.appendAll(target);
  EXPECT_EQ(strings(target),
            (std::vector<std::string>{"one", "two", "three", "one", "two", "three"}));
  // Lists of another element type are not appended.
  ZuListT ints3(kZuTypeInt);
  fill(ints3, {1, 2, 3});
  target.appendAll(ints3);
  EXPECT_EQ(target.size(), 6);
}

TEST_F(ZuListTest, NodeIdIsFoundFromTheDataAddress) {
  std::vector<int32_t> ids;
  ZuListT l(kZuTypeInt);
  fill(l, {1, 2, 3}, &ids);
  for (int32_t id : ids) {
    void* element = l.elementOf(id);
    EXPECT_EQ(ZuListT::nodeOfElement(element), id);
    EXPECT_EQ(zuAddrOfData(zuDataOf(zuHeadAt(id))), id);
    EXPECT_EQ(zuHeadOfData(static_cast<uint8_t*>(element) - 8), zuHeadAt(id));
  }
  EXPECT_EQ(ZuListT::nodeOfElement(nullptr), 0);
  EXPECT_EQ(zuHeadOfData(nullptr), nullptr);
  // A list outside the region has only local (negative) node ids.
  EXPECT_EQ(l.elementOf(-ids[0]), nullptr);
}

}  // namespace
