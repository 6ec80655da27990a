/*
 * Checks the typed value class from three sides: what its factories yield through the accessors,
 * how many interface references copies, moves and clears leave behind, and how text converts
 * between UTF-8 and UTF-16, malformed input included. Ownership is measured on a COM object whose
 * count the tests read, so a lost or extra reference shows as a wrong number. The tests share no
 * state.
 */
#include "platform/com_variant.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Counts its references; the test reads them.
class Counted final : public ComObject<IDispatch> {
 public:
  // Release returns the count left after its own decrement, so the pair reports the current count
  // and leaves it unchanged. The caller must hold a reference, or this Release would be the last
  // one.
  std::uint32_t count() {
    AddRef();
    return Release();
  }
  HRESULT GetTypeInfoCount(std::uint32_t*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(std::uint32_t, IUnknown**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(const std::u16string*, std::uint32_t, DispId*) override {
    return E_NOTIMPL;
  }
  HRESULT Invoke(DispId, std::uint16_t, const DispParams&, Variant*) override { return E_NOTIMPL; }
};

TEST(VariantTest, EachKindKeepsItsTypeAndValue) {
  auto object = ComPtr<Counted>::adopt(new Counted);
  struct Case {
    Variant value;
    VarType type;
    std::int32_t integer;
    std::string text;
    bool hasInterface;
  };
  // Rows 3, 4, 7 and 8 are read by index after the loop, so a new row belongs at the end.
  Case cases[] = {
      {Variant(), VT_EMPTY, 0, "", false},
      {Variant::fromInt(-5), VT_INT, -5, "", false},
      {Variant::fromI4(10000), VT_I4, 10000, "", false},
      {Variant::fromDouble(2.5), VT_R8, 0, "", false},
      {Variant::fromBool(true), VT_BOOL, 0, "", false},
      {Variant::fromUtf8("wbBusy"), VT_BSTR, 0, "wbBusy", false},
      {Variant::fromBstr(u"caf\u00e9"), VT_BSTR, 0, "caf\xc3\xa9", false},
      {Variant::fromDispatch(object.get()), VT_DISPATCH, 0, "", true},
      {Variant::fromUnknown(object.get()), VT_UNKNOWN, 0, "", true},
      {Variant::fromDispatch(nullptr), VT_EMPTY, 0, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describeVariant(c.value));
    EXPECT_EQ(c.value.type(), c.type);
    // Asked of every row to cover the fallback too: fromBool(true) expects 0 here, because
    // intValue answers only for VT_INT and VT_I4.
    EXPECT_EQ(c.value.intValue(), c.integer);
    EXPECT_EQ(c.value.utf8(), c.text);
    EXPECT_EQ(c.value.unknown() != nullptr, c.hasInterface);
  }
  EXPECT_EQ(cases[3].value.doubleValue(), 2.5);
  EXPECT_TRUE(cases[4].value.boolValue());
  EXPECT_EQ(cases[7].value.dispatch(), object.get());
  EXPECT_EQ(cases[8].value.dispatch(), nullptr);  // VT_UNKNOWN is not VT_DISPATCH
}

TEST(VariantTest, CopiesAddReferencesAndClearingReleasesThem) {
  auto object = ComPtr<Counted>::adopt(new Counted);
  ASSERT_EQ(object->count(), 1u);
  {
    Variant held = Variant::fromDispatch(object.get());
    EXPECT_EQ(object->count(), 2u);
    Variant copy = held;
    EXPECT_EQ(object->count(), 3u);
    // The move hands the reference over instead of adding one, so the count stays 3: object, held
    // and moved.
    Variant moved = std::move(copy);
    EXPECT_EQ(copy.type(), VT_EMPTY);
    EXPECT_EQ(object->count(), 3u);
    moved = Variant::fromUtf8("replaced");  // assignment releases the old value
    EXPECT_EQ(object->count(), 2u);
    held.clear();
    EXPECT_EQ(object->count(), 1u);
    held = Variant::fromUnknown(object.get());
    // Self-assignment must keep the value; releasing the old one before copying would lose it. The
    // 2 is object plus held.
    held = held;
    EXPECT_EQ(object->count(), 2u);
  }
  EXPECT_EQ(object->count(), 1u);
}

TEST(VariantTest, TextConvertsBetweenUtf8AndUtf16WithADefinedResultForBadInput) {
  struct Case {
    std::u16string wide;
    std::string narrow;
  };
  const Case roundTrips[] = {
      {u"", ""},
      {u"plain", "plain"},
      {u"\u00e9\u4e2d", "\xc3\xa9\xe4\xb8\xad"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},  // a surrogate pair
      {std::u16string(1, u'\0') + u"x", std::string(1, '\0') + "x"},
  };
  for (const Case& c : roundTrips) {
    EXPECT_EQ(bstrToUtf8(c.wide), c.narrow);
    EXPECT_EQ(bstrFromUtf8(c.narrow), c.wide);
  }
  // Lone surrogates and invalid UTF-8 become U+FFFD.
  EXPECT_EQ(bstrToUtf8(std::u16string(1, u'\xD800') + u"a"),
            "\xef\xbf\xbd"
            "a");
  EXPECT_EQ(bstrToUtf8(u"a" + std::u16string(1, u'\xDC00')), "a\xef\xbf\xbd");
  EXPECT_EQ(bstrFromUtf8("\xff"
                         "b"),
            u"\uFFFD"
            u"b");
  // These three bytes would decode to U+D800. The sequence as a whole yields one replacement
  // character, not one per byte.
  EXPECT_EQ(bstrFromUtf8("\xed\xa0\x80"), u"\uFFFD");  // an encoded surrogate
  // A 1 MiB text survives both ways.
  std::string big(1u << 20, 'z');
  // Puts one two-byte character inside the run, so the UTF-16 form has one unit fewer than the
  // UTF-8 form has bytes.
  big[12345] = '\xc3';
  big[12346] = '\xa9';
  EXPECT_EQ(Variant::fromUtf8(big).utf8(), big);
}

}  // namespace
}  // namespace platform
