#include "store/secured_text.h"

#include <atomic>

namespace {
std::atomic<SecuredTextCodec*> gCodec{nullptr};
}

SecuredTextCodec* securedTextCodec() { return gCodec.load(std::memory_order_acquire); }
void setSecuredTextCodec(SecuredTextCodec* codec) { gCodec.store(codec, std::memory_order_release); }
