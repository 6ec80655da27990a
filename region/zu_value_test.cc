// Ids, times, variants, arrays, addresses and the type table.
#include <gtest/gtest.h>

#include <cstdlib>

#include "region/builtin_types.h"
#include "region/zu_gid.h"
#include "region/zu_str_tok.h"
#include "region/zu_time.h"
#include "region/zu_url.h"
#include "region/zu_var.h"

namespace {

// Compares the live local buffer count around each test, so an element operation that forgets to
// release a string shows up as a failure here.
class ZuValueTest : public ::testing::Test {
 protected:
  void SetUp() override { live_ = zuMem()->localBuffers().liveCount(); }
  void TearDown() override { EXPECT_EQ(zuMem()->localBuffers().liveCount(), live_); }
  int32_t live_ = 0;
};

TEST_F(ZuValueTest, GidFromText) {
  EXPECT_EQ(ZuGid::fromText(ZuStr()).toHex().str(), "D41D8CD98F00B204E9800998ECF8427E");
  ZuGid narrow = ZuGid::fromText(ZuStr("A"));
  ZuGid wide = ZuGid::fromText(ZuStr::fromWide(u"A", 1));
  // Both storage forms must hash the same UTF-16 bytes, low byte first, so an id does not depend
  // on which form the text happens to be in.
  EXPECT_EQ(narrow, wide);
  // MD5 of the bytes 41 00.
  EXPECT_EQ(narrow.toHex().str(), "8214D1003F68A7D9B0356C0CBD7EEE1A");
}

TEST_F(ZuValueTest, GidHex) {
  ZuGid g = ZuGid::fromText(ZuStr("http://example.org/"));
  ZuStr hex = g.toHex();
  EXPECT_EQ(hex.length(), 32);
  bool ok = false;
  EXPECT_EQ(ZuGid::fromHex(hex.cStr(), &ok), g);
  EXPECT_TRUE(ok);
  // Wrong lengths, a non-hex digit and a null pointer are all refused the same way: ok becomes
  // false and the result equals a default id.
  const char* bad[] = {"", "00", "G0000000000000000000000000000000", nullptr,
                       "000000000000000000000000000000000"};
  for (const char* b : bad) {
    ZuGid z = ZuGid::fromHex(b, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(z, ZuGid());
  }
  EXPECT_EQ(ZuGid::fromHex("00000000000000000000000000000001").compare(ZuGid()), 1);
}

TEST_F(ZuValueTest, TimeText) {
  const char* oldTz = std::getenv("TZ");
  // The value is copied because the setenv calls below may invalidate the pointer from getenv.
  std::string saved = oldTz ? oldTz : "";
  // POSIX zone offsets count westward, so "UTC-2" is two hours ahead of UTC and "UTC+5" five hours
  // behind, which puts second 0 on the previous day.
  struct Case {
    const char* tz;
    uint32_t seconds;
    const char* want;
  } cases[] = {{"UTC", 0, "1970-01-01T00:00:00"},
               {"UTC-2", 0, "1970-01-01T02:00:00"},
               {"UTC+5", 0, "1969-12-31T19:00:00"},
               {"UTC", 1281892098, "2010-08-15T17:08:18"}};
  for (const auto& c : cases) {
    setenv("TZ", c.tz, 1);
    // localtime_r need not look at TZ again by itself, so each change has to be followed by
    // tzset().
    tzset();
    EXPECT_EQ(ZuTime::fromHost(c.seconds).toText().str(), c.want) << c.tz;
  }
  // An unset TZ is removed again rather than set to an empty value, so later tests see the
  // environment they started with.
  if (oldTz) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
  ZuTime t = ZuTime::fromHost(42);
  // Big-endian storage puts the lowest byte last, on any machine.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&t)[3], 42);
  // These pairs would come out reversed if the stored words were compared directly on a
  // little-endian machine.
  EXPECT_EQ(ZuTime::fromHost(1).compare(ZuTime::fromHost(256)), -1);
  EXPECT_EQ(ZuTime::fromHost(0x01000000).compare(ZuTime::fromHost(2)), 1);
}

TEST_F(ZuValueTest, VarHoldsValuesOfARuntimeType) {
  ZuVar v;
  EXPECT_EQ(v.iiType, 0);
  EXPECT_EQ(v.count, 1);
  v.allocVar(kZuTypeStr, 8, 3);
  EXPECT_EQ(v.count, 3);
  static_cast<ZuStr*>(v.elemAt(2))->assign("third");
  ZuVar copy = v;
  EXPECT_EQ(copy.iiAddr, v.iiAddr);
  EXPECT_EQ(v.refCount(), 2);
  // Unsharing copies the elements through their type's operations, so the new buffer holds working
  // strings of its own and the third still reads "third".
  copy.makeUnique(copy.count);
  EXPECT_NE(copy.iiAddr, v.iiAddr);
  EXPECT_EQ(static_cast<ZuStr*>(copy.elemAt(2))->str(), "third");
  v.allocVar(kZuTypeInt, 0, 1);  // releases the strings
  EXPECT_EQ(v.iiType, kZuTypeInt);
}

TEST_F(ZuValueTest, ArrayOperations) {
  ZuArrayT<int32_t, kZuTypeInt> a;
  int32_t values[] = {1, 2, 3, 4, 5};
  EXPECT_EQ(a.appendElems(values, 5), 5);
  // Five elements of 4 bytes make 20, with no spare room added.
  EXPECT_EQ(zuCapacityOf(a.head()), 20);  // growth is exact
  int32_t two[] = {9, 9};
  a.writeAt(two, 4, 2);  // overwrites the last, appends one
  EXPECT_EQ(a.iiLen, 6);
  EXPECT_EQ(a[4], 9);
  EXPECT_EQ(a[5], 9);
  EXPECT_EQ(a.findElems(two, 0, 2), 4);
  int32_t key[] = {2, 3};
  EXPECT_EQ(a.findElems(key, 0, 2), 1);
  // The only match starts at index 1, before the starting index 2.
  EXPECT_EQ(a.findElems(key, 2, 2), -1);
  // Removes 1 and 2 from {1, 2, 3, 4, 9, 9}, leaving {3, 4, 9, 9}.
  a.eraseAt(0, 2);
  EXPECT_EQ(a[0], 3);
  EXPECT_EQ(a.iiLen, 4);
  // Five elements from index 3 would run past the end, and the call is refused as a whole instead
  // of being cut to the one that exists.
  a.eraseAt(3, 5);  // out of range: nothing
  EXPECT_EQ(a.iiLen, 4);
  ZuArrayT<int32_t, kZuTypeInt> b = a;
  b[0] = 100;  // operator[] writes in place: make unique first, as writers do
  EXPECT_EQ(a[0], 100);
  b.makeUnique(b.iiLen);
  b[0] = 7;
  EXPECT_EQ(a[0], 100);
  // The two reserved elements count toward the length, 4 + 2 = 6, so the append that follows
  // starts at index 6 and a[6] receives the value of a[0].
  EXPECT_EQ(a.reserve(2, true), 6);
  a.appendElems(&a[0], 4);  // source inside the growing buffer
  EXPECT_EQ(a[6], 100);
}

TEST_F(ZuValueTest, StringArraysQueueAndShare) {
  ZuStrArray queue;
  queue.append(ZuStr("first"));
  queue.append(ZuStr("second"));
  ZuStrArray copy = queue;
  // The buffer is shared with the copy at this point, so removing the front must unshare first;
  // the copy keeps both strings.
  queue.popFront();
  EXPECT_EQ(queue.iiLen, 1);
  EXPECT_EQ(queue[0].str(), "second");
  EXPECT_EQ(copy.iiLen, 2);
  EXPECT_EQ(copy[0].str(), "first");
}

TEST_F(ZuValueTest, UrlParse) {
  // Text after a second question mark is dropped ("a?b?c" gives "b"), and without a colon the
  // whole address becomes the protocol. With several "@" the last one counts, and an unclosed
  // bracket leaves the rest as the site with no port.
  struct Case {
    const char* address;
    const char *protocol, *site, *port, *path, *param;
  } cases[] = {
      {"proto://host1:8080/a/b.html?x=1", "proto", "host1", "8080", "a/b.html", "x=1"},
      {"proto://host1/", "proto", "host1", "", "", ""},
      {"proto://host1", "proto", "host1", "", "", ""},
      {"proto:\\\\host1\\a\\b", "proto", "host1", "", "a\\b", ""},
      {"a?b?c", "a", "", "", "", "b"},
      {"", "", "", "", "", ""},
      {"nocolon/x", "nocolon/x", "", "", "", ""},
      // The site is the host alone: no user information, no fragment; an
      // IPv6 host keeps its brackets and colons.
      {"https://TOKEN@github.com/o/r", "https", "github.com", "", "o/r", ""},
      {"https://user:pw@host1:8443/a?x", "https", "host1", "8443", "a", "x"},
      {"https://a@b@host1/", "https", "host1", "", "", ""},
      {"http://host1#top", "http", "host1", "", "", ""},
      {"http://[::1]/a", "http", "[::1]", "", "a", ""},
      {"http://u@[2001:db8::7]:8080/a", "http", "[2001:db8::7]", "8080", "a", ""},
      {"http://[::1", "http", "[::1", "", "", ""},
  };
  for (const auto& c : cases) {
    ZuUrl url{ZuStr(c.address)};
    EXPECT_EQ(url.Protocol.str(), c.protocol) << c.address;
    EXPECT_EQ(url.Site.str(), c.site) << c.address;
    EXPECT_EQ(url.Port.str(), c.port) << c.address;
    EXPECT_EQ(url.Path.str(), c.path) << c.address;
    EXPECT_EQ(url.Param.str(), c.param) << c.address;
    EXPECT_EQ(url.Url.iiAddr, 0);
  }
  ZuUrl a{ZuStr("x://y")}, b{ZuStr("x://y")};
  // Both come from the same text and still compare as -1, so this comparison does not tell whether
  // two addresses are equal.
  EXPECT_EQ(zuCompare(zuMem()->type(kZuTypeUrl), &a, &b), -1);
}

TEST_F(ZuValueTest, TypeTable) {
  ZuMem* mem = zuMem();
  // These sizes are part of the shared layout. Ids 14 and 18 have size 0, meaning nothing is
  // registered there.
  struct Case {
    int id;
    int32_t size;
  } sizes[] = {{1, 4},  {2, 1},   {3, 2},  {4, 4},  {5, 8},  {6, 8},  {7, 4},  {8, 1},
               {9, 2},  {10, 16}, {11, 12}, {12, 20}, {13, 8}, {15, 12}, {16, 72}, {17, 16},
               {14, 0}, {18, 0}};
  for (const auto& c : sizes) EXPECT_EQ(mem->type(c.id).size, c.size) << c.id;
  ZuType other{};
  other.size = 99;
  mem->registerType(kZuTypeStr, other);  // first registration wins
  EXPECT_EQ(mem->type(kZuTypeStr).size, 12);
  // Plain-bytes defaults.
  uint8_t a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 3, 5};
  // The first three bytes match, so the last pair, 4 against 5, decides.
  EXPECT_EQ(zuCompare(mem->type(kZuTypePlain4), a, b), -1);
  zuClear(mem->type(kZuTypePlain4), a);
  EXPECT_EQ(a[3], 0);
  // Registered operations through the table.
  alignas(ZuStr) unsigned char raw[sizeof(ZuStr)];
  const ZuType& st = mem->type(kZuTypeStr);
  ZuStr src("via table");
  // The raw storage holds no string until this call, and no destructor runs for it by itself. The
  // destruct below gives the share back; without it the count would stay at 2.
  st.copyConstruct(raw, &src);
  EXPECT_EQ(src.refCount(), 2);
  EXPECT_EQ(st.compare(raw, &src), 0);
  st.destruct(raw);
  EXPECT_EQ(src.refCount(), 1);
}

}  // namespace
