/*
 * Checks the reference and identity rules of ComObject and ComPtr on one small object with two
 * interfaces. The object sets a caller's flag in its destructor, which makes the moment of
 * deletion visible. Counts are read from the return values of AddRef and Release, so a probing
 * AddRef is paired with a Release.
 */
#include "platform/com_unknown.h"

#include <gtest/gtest.h>

#include "platform/com_dispatch.h"

namespace platform {
namespace {

// Derives from IUnknown separately from IDispatch, so an object with both has two IUnknown bases
// at different addresses. That is what gives the identity check something to find.
class INumber : public IUnknown {
 public:
  static constexpr Guid kIid{
      0xF625EA4B, 0xE842, 0x430C, {0xA8, 0xEC, 0xE7, 0x0A, 0x73, 0x7F, 0xF6, 0x0D}};
  virtual int number() = 0;
};

// Implements IDispatch (and so IUnknown) and INumber; says when it dies.
class TwoFaced final : public ComObject<IDispatch, INumber> {
 public:
  // The flag is written from the destructor, so it must outlive the last reference.
  explicit TwoFaced(bool* destroyed) : destroyed_(destroyed) {}
  ~TwoFaced() override { *destroyed_ = true; }
  int number() override { return 7; }
  HRESULT GetTypeInfoCount(std::uint32_t* count) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(std::uint32_t, IUnknown**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(const std::u16string*, std::uint32_t, DispId*) override {
    return E_NOTIMPL;
  }
  HRESULT Invoke(DispId, std::uint16_t, const DispParams&, Variant*) override { return E_NOTIMPL; }

 private:
  bool* destroyed_;
};

TEST(UnknownTest, QueryInterfaceFollowsTheIdentityAndCountingRules) {
  bool destroyed = false;
  auto object = ComPtr<TwoFaced>::adopt(new TwoFaced(&destroyed));

  void* viaDispatch = nullptr;
  void* viaNumber = nullptr;
  ASSERT_EQ(object->QueryInterface(IDispatch::kIid, &viaDispatch), S_OK);
  ASSERT_EQ(object->QueryInterface(INumber::kIid, &viaNumber), S_OK);
  // The call works only if QueryInterface stored the INumber base's address, since the void* is
  // cast back without adjustment.
  EXPECT_EQ(static_cast<INumber*>(viaNumber)->number(), 7);

  // IUnknown asked of either interface is one and the same pointer.
  void* unknownA = nullptr;
  void* unknownB = nullptr;
  // Both queries match IDispatch, the first listed interface, and so return its address.
  ASSERT_EQ(static_cast<IDispatch*>(viaDispatch)->QueryInterface(IUnknown::kIid, &unknownA), S_OK);
  ASSERT_EQ(static_cast<INumber*>(viaNumber)->QueryInterface(IUnknown::kIid, &unknownB), S_OK);
  EXPECT_EQ(unknownA, unknownB);

  // Refused: null out, unknown interface (which also clears *out).
  EXPECT_EQ(object->QueryInterface(IDispatch::kIid, nullptr), E_POINTER);
  // Starts non-null so that the clearing can be seen.
  void* refused = &destroyed;
  EXPECT_EQ(object->QueryInterface(IAgileObject::kIid, &refused), E_NOINTERFACE);
  EXPECT_EQ(refused, nullptr);

  // Creator's reference + four successful queries; each Release counts down.
  EXPECT_EQ(object->AddRef(), 6u);
  EXPECT_EQ(object->Release(), 5u);
  // Every interface pointer is also an IUnknown pointer.
  for (void* p : {viaDispatch, viaNumber, unknownA, unknownB}) static_cast<IUnknown*>(p)->Release();
  // Four releases took the count from 5 to 1, the creator's reference.
  EXPECT_FALSE(destroyed);
  object.reset();
  EXPECT_TRUE(destroyed);
}

TEST(UnknownTest, ComPtrCopiesMovesAndConvertsWithMatchingCounts) {
  bool destroyed = false;
  TwoFaced* raw = new TwoFaced(&destroyed);
  {
    auto first = ComPtr<TwoFaced>::adopt(raw);
    ComPtr<TwoFaced> copy = first;  // 2
    ComPtr<TwoFaced> moved = std::move(copy);
    // Moving hands the reference over, so the count is still 2.
    EXPECT_FALSE(copy);
    ComPtr<INumber> number;
    ASSERT_EQ(first.as(&number), S_OK);  // 3
    EXPECT_EQ(number->number(), 7);
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(queryInterface(number.get(), &dispatch), S_OK);  // 4
    // AddRef returns the count including its own reference: 4 held gives 5, and the Release
    // restores 4.
    EXPECT_EQ(raw->AddRef(), 5u);
    raw->Release();
    copy = moved;  // 5
    copy = copy;   // self-assignment keeps the count
    EXPECT_EQ(raw->AddRef(), 6u);
    raw->Release();
    // detach() leaves the count at 5 and makes this code responsible for the Release.
    TwoFaced* detached = moved.detach();
    EXPECT_EQ(detached, raw);
    detached->Release();  // 4
    ComPtr<IAgileObject> none;
    EXPECT_EQ(first.as(&none), E_NOINTERFACE);
    EXPECT_FALSE(none);
    EXPECT_FALSE(destroyed);
  }
  // first, copy, number and dispatch held the last four references; moved was already empty.
  EXPECT_TRUE(destroyed);
}

}  // namespace
}  // namespace platform
