#include "platform/com_marshal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/apartment_thread_for_test.h"
#include "platform/com_apartment.h"

namespace platform {
namespace {

using test::ApartmentThread;

constexpr DispId kThreadId = 1;  // () -> VT_INT: the thread running the call
constexpr DispId kBounce = 2;    // (n, other) -> n == 0 ? thread : other.bounce(n - 1, this)

HRESULT invoke(IDispatch* object, DispId member, std::vector<Variant> argsInScriptOrder,
               Variant* result) {
  std::reverse(argsInScriptOrder.begin(), argsInScriptOrder.end());
  DispParams params{argsInScriptOrder.data(), static_cast<std::uint32_t>(argsInScriptOrder.size())};
  return object->Invoke(member, DISPATCH_METHOD, params, result);
}

// An automation object that reports the thread its calls run on, and the
// thread it is destroyed on. With IAgileObject among Extra it is free-threaded.
template <typename... Extra>
class Probe final : public ComObject<IDispatch, Extra...> {
 public:
  explicit Probe(std::atomic<ThreadId>* destroyedOn = nullptr) : destroyedOn_(destroyedOn) {}
  ~Probe() override {
    if (destroyedOn_ != nullptr) *destroyedOn_ = currentThreadId();
  }
  HRESULT GetTypeInfoCount(std::uint32_t* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(std::uint32_t, IUnknown** info) override {
    *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(const std::u16string* names, std::uint32_t count, DispId* ids) override {
    ids[0] = names[0] == u"threadId" ? kThreadId : DISPID_UNKNOWN;
    return ids[0] == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : S_OK;
  }
  HRESULT Invoke(DispId member, std::uint16_t, const DispParams& params, Variant* result) override {
    if (member == kThreadId) {
      *result = Variant::fromInt(static_cast<std::int32_t>(currentThreadId()));
      return S_OK;
    }
    if (member == kBounce && params.count == 2) {
      int n = params.args[1].intValue();
      IDispatch* other = params.args[0].dispatch();
      if (n == 0) {
        *result = Variant::fromInt(static_cast<std::int32_t>(currentThreadId()));
        return S_OK;
      }
      if (other == nullptr) return DISP_E_TYPEMISMATCH;
      return invoke(other, kBounce, {Variant::fromInt(n - 1), Variant::fromDispatch(this)}, result);
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  std::atomic<ThreadId>* destroyedOn_;
};
using ApartmentProbe = Probe<>;
using AgileProbe = Probe<IAgileObject>;

// An interface with no built-in proxy.
class INumber : public IUnknown {
 public:
  static constexpr Guid kIid{
      0xCEADC0E0, 0xFEBC, 0x4C83, {0x80, 0xB8, 0x3C, 0x4C, 0x02, 0x25, 0x54, 0x5B}};
  virtual HRESULT threadOfCall(ThreadId* thread) = 0;
};

class Number final : public ComObject<INumber> {
 public:
  HRESULT threadOfCall(ThreadId* thread) override {
    *thread = currentThreadId();
    return S_OK;
  }
};

class NumberProxy final : public InterfaceProxy<INumber> {
 public:
  using InterfaceProxy::InterfaceProxy;
  HRESULT threadOfCall(ThreadId* thread) override {
    return call([&](INumber* number) { return number->threadOfCall(thread); });
  }
};

// Makes an object of type T on the apartment thread and marshals its
// interface I there; the stream comes back.
template <typename I, typename T>
ComPtr<MarshalStream> makeAndMarshal(ApartmentThread& owner,
                                     std::atomic<ThreadId>* destroyedOn = nullptr) {
  return owner.run([destroyedOn] {
    auto object = ComPtr<T>::adopt(new T(destroyedOn));
    ComPtr<MarshalStream> stream;
    EXPECT_EQ(marshalInterface<I>(object.get(), &stream), S_OK);
    return stream;
  });
}

class MarshalTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CoInitialize(), S_OK); }
  void TearDown() override { CoUninitialize(); }
};

TEST_F(MarshalTest, ADispatchProxyRunsEveryCallOnTheOwnerThread) {
  ApartmentThread owner;
  std::atomic<ThreadId> destroyedOn{0};
  ComPtr<IDispatch> proxy;
  ASSERT_EQ(
      unmarshalInterface(makeAndMarshal<IDispatch, ApartmentProbe>(owner, &destroyedOn), &proxy),
      S_OK);

  std::u16string name = u"threadId";
  DispId id = DISPID_UNKNOWN;
  ASSERT_EQ(proxy->GetIDsOfNames(&name, 1, &id), S_OK);
  EXPECT_EQ(id, kThreadId);
  Variant result = Variant::fromUtf8("left alone unless replaced");
  ASSERT_EQ(invoke(proxy.get(), id, {}, &result), S_OK);
  EXPECT_EQ(result.type(), VT_INT);
  EXPECT_EQ(static_cast<ThreadId>(result.intValue()), owner.id());
  EXPECT_NE(static_cast<ThreadId>(result.intValue()), currentThreadId());

  // The caller's value stays when the callee does not replace it.
  result = Variant::fromUtf8("kept");
  EXPECT_EQ(invoke(proxy.get(), 99, {}, &result), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(result.utf8(), "kept");

  // The proxy is an IDispatch of its own; an interface without a proxy is refused.
  ComPtr<IUnknown> identity;
  EXPECT_EQ(proxy.as(&identity), S_OK);
  ComPtr<INumber> number;
  EXPECT_EQ(proxy.as(&number), E_NOINTERFACE);

  // The last proxy's release reaches the object on its own thread.
  identity.reset();
  proxy.reset();
  owner.run([] {});
  EXPECT_EQ(destroyedOn.load(), owner.id());
}

TEST_F(MarshalTest, AtHomeOrFreeThreadedTheReceiverGetsTheObjectItself) {
  ApartmentThread owner;
  // Unmarshalled on the owner's own thread: the object, not a proxy.
  bool sameObject = owner.run([] {
    auto object = ComPtr<ApartmentProbe>::adopt(new ApartmentProbe);
    ComPtr<MarshalStream> stream;
    ComPtr<IDispatch> back;
    EXPECT_EQ(marshalInterface<IDispatch>(object.get(), &stream), S_OK);
    EXPECT_EQ(unmarshalInterface(std::move(stream), &back), S_OK);
    return back.get() == static_cast<IDispatch*>(object.get());
  });
  EXPECT_TRUE(sameObject);

  // A free-threaded object crosses as itself and runs on the caller's thread.
  auto agile = ComPtr<AgileProbe>::adopt(new AgileProbe);
  ComPtr<MarshalStream> stream = owner.run([&] {
    ComPtr<MarshalStream> s;
    EXPECT_EQ(marshalInterface<IDispatch>(agile.get(), &s), S_OK);
    return s;
  });
  ComPtr<IDispatch> received;
  ASSERT_EQ(unmarshalInterface(std::move(stream), &received), S_OK);
  EXPECT_EQ(received.get(), static_cast<IDispatch*>(agile.get()));
  Variant thread;
  ASSERT_EQ(invoke(received.get(), kThreadId, {}, &thread), S_OK);
  EXPECT_EQ(static_cast<ThreadId>(thread.intValue()), currentThreadId());
}

TEST_F(MarshalTest, AStreamIsUsableOnceAndReleasesItsObjectWhenDropped) {
  ApartmentThread owner;
  std::atomic<ThreadId> destroyedOn{0};
  ComPtr<MarshalStream> stream = makeAndMarshal<IDispatch, ApartmentProbe>(owner, &destroyedOn);
  ComPtr<MarshalStream> copy;
  ASSERT_EQ(stream->clone(copy.put()), S_OK);

  ComPtr<MarshalStream> extra = stream;  // a second holder of the same stream
  ComPtr<IDispatch> first;
  ASSERT_EQ(unmarshalInterface(std::move(stream), &first), S_OK);
  EXPECT_FALSE(extra->usable());
  ComPtr<IDispatch> second;
  EXPECT_EQ(unmarshalInterface(std::move(extra), &second), E_UNEXPECTED);
  EXPECT_FALSE(second);
  MarshalStream* unusable = nullptr;
  ComPtr<MarshalStream> again = makeAndMarshal<IDispatch, ApartmentProbe>(owner);
  ComPtr<IDispatch> drained;
  ASSERT_EQ(unmarshalInterface(ComPtr<MarshalStream>(again), &drained), S_OK);
  EXPECT_EQ(again->clone(&unusable), E_UNEXPECTED);

  // The clone is still good; dropping it unused, with the proxy, frees the
  // object on its own thread.
  EXPECT_TRUE(copy->usable());
  copy.reset();
  first.reset();
  owner.run([] {});
  EXPECT_EQ(destroyedOn.load(), owner.id());
}

TEST_F(MarshalTest, AnEndedOwnerGivesDisconnectedNeverAHang) {
  auto owner = std::make_unique<ApartmentThread>();
  std::atomic<ThreadId> destroyedOn{0};
  ComPtr<IDispatch> proxy;
  ASSERT_EQ(
      unmarshalInterface(makeAndMarshal<IDispatch, ApartmentProbe>(*owner, &destroyedOn), &proxy),
      S_OK);
  ComPtr<MarshalStream> unused = makeAndMarshal<IDispatch, ApartmentProbe>(*owner);
  const ThreadId ownerId = owner->id();
  owner.reset();  // the loop ends, the apartment closes, the thread ends

  // Closing the apartment released the objects it had handed out, there.
  EXPECT_EQ(destroyedOn.load(), ownerId);
  Variant result;
  EXPECT_EQ(invoke(proxy.get(), kThreadId, {}, &result), RPC_E_DISCONNECTED);
  EXPECT_TRUE(result.isEmpty());
  ComPtr<IDispatch> late;
  EXPECT_EQ(unmarshalInterface(std::move(unused), &late), RPC_E_DISCONNECTED);
}

TEST_F(MarshalTest, ACallQueuedToAThreadThatEndsWithoutServingItIsDisconnected) {
  // The owner makes an object, hands out a stream, then blocks without
  // serving calls and ends.
  std::promise<ComPtr<MarshalStream>> handedOut;
  std::promise<void> finish;
  std::thread owner([&] {
    CoInitialize();
    auto object = ComPtr<ApartmentProbe>::adopt(new ApartmentProbe);
    ComPtr<MarshalStream> stream;
    marshalInterface<IDispatch>(object.get(), &stream);
    handedOut.set_value(stream);
    finish.get_future().wait();
    CoUninitialize();
  });
  ComPtr<IDispatch> proxy;
  ASSERT_EQ(unmarshalInterface(handedOut.get_future().get(), &proxy), S_OK);

  std::atomic<HRESULT> callResult{S_OK};
  std::thread caller([&] {
    // Runs on another thread so that this one can end the owner while the
    // call waits; the proxy is used on a thread that did not unmarshal it,
    // which the proxy tolerates.
    CoInitialize();
    Variant result;
    callResult = invoke(proxy.get(), kThreadId, {}, &result);
    CoUninitialize();
  });
  // Give the call time to be queued; if it is not queued yet, it finds the
  // owner gone instead, which must answer the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  finish.set_value();
  owner.join();
  caller.join();
  EXPECT_EQ(callResult.load(), RPC_E_DISCONNECTED);
}

TEST_F(MarshalTest, TwoApartmentsCallingEachOtherDoNotDeadlock) {
  ApartmentThread a;
  ApartmentThread b;
  ComPtr<MarshalStream> bStream = makeAndMarshal<IDispatch, ApartmentProbe>(b);
  // On A: bounce(5, proxy of B's object). A calls B, which calls A back
  // (A's object travels as an argument) while A waits for B, and so on:
  // A(5) -> B(4) -> A(3) -> B(2) -> A(1) -> B(0), answered on B.
  Variant result = a.run([&] {
    ComPtr<IDispatch> bProxy;
    EXPECT_EQ(unmarshalInterface(bStream, &bProxy), S_OK);
    auto aObject = ComPtr<ApartmentProbe>::adopt(new ApartmentProbe);
    Variant answer;
    EXPECT_EQ(invoke(aObject.get(), kBounce,
                     {Variant::fromInt(5), Variant::fromDispatch(bProxy.get())}, &answer),
              S_OK);
    return answer;
  });
  EXPECT_EQ(static_cast<ThreadId>(result.intValue()), b.id());
}

TEST_F(MarshalTest, InterfacesNeedAProxyToCrossAndRegisteredProxiesRunOnTheOwner) {
  ApartmentThread owner;
  auto makeNumberStream = [&] {
    return owner.run([] {
      auto number = ComPtr<Number>::adopt(new Number);
      ComPtr<MarshalStream> stream;
      EXPECT_EQ(marshalInterface<INumber>(number.get(), &stream), S_OK);
      return stream;
    });
  };
  ComPtr<INumber> number;
  EXPECT_EQ(unmarshalInterface(makeNumberStream(), &number), E_NOINTERFACE);
  EXPECT_FALSE(number);

  registerInterfaceProxy(INumber::kIid, [](std::shared_ptr<RemoteTarget> target, void** out) {
    *out = static_cast<INumber*>(new NumberProxy(std::move(target)));
    return S_OK;
  });
  ASSERT_EQ(unmarshalInterface(makeNumberStream(), &number), S_OK);
  ThreadId ranOn = 0;
  ASSERT_EQ(number->threadOfCall(&ranOn), S_OK);
  EXPECT_EQ(ranOn, owner.id());

  // Marshalling a proxy on hands on its target: unmarshalled back at the
  // owner, it is the object itself again.
  ComPtr<MarshalStream> onward;
  ASSERT_EQ(marshalInterface<INumber>(number.get(), &onward), S_OK);
  bool isObject = owner.run([&] {
    ComPtr<INumber> back;
    EXPECT_EQ(unmarshalInterface(onward, &back), S_OK);
    ComPtr<IRemoteProxy> proxy;
    return back && FAILED(back.as(&proxy));
  });
  EXPECT_TRUE(isObject);
}

TEST(MarshalWithoutApartmentTest, MarshalAndUnmarshalNeedCoInitialize) {
  auto object = ComPtr<ApartmentProbe>::adopt(new ApartmentProbe);
  ComPtr<MarshalStream> stream;
  EXPECT_EQ(marshalInterface<IDispatch>(object.get(), &stream), CO_E_NOTINITIALIZED);
  ASSERT_EQ(CoInitialize(), S_OK);
  EXPECT_EQ(CoInitialize(), S_FALSE);
  ASSERT_EQ(marshalInterface<IDispatch>(object.get(), &stream), S_OK);
  CoUninitialize();
  EXPECT_TRUE(apartmentInitialized());
  CoUninitialize();
  EXPECT_FALSE(apartmentInitialized());
  ComPtr<IDispatch> back;
  EXPECT_EQ(unmarshalInterface(std::move(stream), &back), CO_E_NOTINITIALIZED);
}

}  // namespace
}  // namespace platform
