// Apartments: a thread's readiness to own COM-shaped objects and to serve
// calls into them from other threads.
//
// There is one kind, the single-threaded apartment: objects made on a thread
// belong to it, and other threads reach them through proxies whose calls run
// on this thread (com_marshal.h). CoInitialize binds the calling thread to
// its message queue (message_queue.h), which carries those calls; the thread
// must then serve them, by running a message loop or by waiting in the
// runtime's waits (GetMessage, a proxy call, CallEvent::wait).
//
// CoInitialize answers S_OK the first time on a thread and S_FALSE for each
// further call; each call needs one CoUninitialize. The last CoUninitialize
// closes the apartment: calls into its objects through proxies answer
// RPC_E_DISCONNECTED from then on, also after a later CoInitialize (which
// opens a new apartment). A thread that ends closes its apartment.
// All functions act on the calling thread.
#pragma once

#include "platform/com_result.h"
#include "platform/platform_api.h"

namespace platform {

TAV_PLATFORM_API HRESULT CoInitialize();
TAV_PLATFORM_API void CoUninitialize();
// True between the calling thread's first CoInitialize and its last
// CoUninitialize.
TAV_PLATFORM_API bool apartmentInitialized();

}  // namespace platform
