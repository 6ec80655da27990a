/*
 * Holds the installed codec in one atomic pointer and raises the lost-key error.
 */
#include "store/secured_text.h"

#include <sqlite3.h>

#include <atomic>

#include "store/sqlite_exception.h"

namespace {
std::atomic<SecuredTextCodec*> gCodec{nullptr};
}

SecuredTextCodec* securedTextCodec() { return gCodec.load(std::memory_order_acquire); }
// Release pairs with the acquire load above: a reader that gets the pointer also sees the codec's
// construction.
void setSecuredTextCodec(SecuredTextCodec* codec) {
  gCodec.store(codec, std::memory_order_release);
}

void raiseKeyLost() {
  throw CppSQLite3Exception(
      SQLITE_CORRUPT,
      "the store's data key is missing or damaged in wbConfig.dat while the store holds "
      "encrypted values: nothing can be read or written; restore wbConfig.dat from a backup");
}
