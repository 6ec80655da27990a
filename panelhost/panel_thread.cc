#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "bridge/store_entries.h"
#include "panelhost/panel_host.h"
#include "panelhost/panel_window.h"
#include "platform/com_apartment.h"
#include "platform/message_loop.h"
#include "port/shared_library.h"
#include "region/diagnostics.h"

namespace panel_host {
namespace {

int gRunningThreads = 0;  // guarded by the host lock

// Panel threads normally live until the process ends. On Linux a process
// that returns from main still runs its exit handlers and static destructors
// while other threads go on, so at exit every panel loop is asked to end and
// is given a moment to close its page and the store, before the browser
// engine stops the browser (its exit handler was registered earlier, so it
// runs after this one).
std::atomic<int> gLiveThreads{0};
std::mutex gThreadIdsMutex;
std::vector<platform::ThreadId>* gThreadIds = new std::vector<platform::ThreadId>;

void endPanelThreadsAtExit() {
  {
    std::lock_guard<std::mutex> hold(gThreadIdsMutex);
    for (platform::ThreadId id : *gThreadIds) platform::postTask(id, [] { platform::PostQuitMessage(0); });
  }
  for (int waited = 0; gLiveThreads.load() > 0 && waited < 300; ++waited) usleep(10000);
}

void registerThread(platform::ThreadId id) {
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(endPanelThreadsAtExit); });
  std::lock_guard<std::mutex> hold(gThreadIdsMutex);
  gThreadIds->push_back(id);
}

// The store library beside this one.
void startStore() {
  std::string dir = port::moduleDir(reinterpret_cast<const void*>(&startStore));
  port::Status bound = bindStoreLibrary(dir + "/libClipstore.so");
  if (!bound.ok()) {
    logMessage("\nwbThreadFunc, %s", bound.message().c_str());
    return;
  }
  storeEntries().wdInit(hostMem(), hostSync());
}

void stopStore() {
  if (storeEntries().wdClear != nullptr) storeEntries().wdClear();
}

void leaveThread() {
  LockRecordGuard hold(hostLock());
  if (--gRunningThreads == 0) {
    logMessage("\r\nwbThreadFunc(%d)!!!!!, Module->Term", static_cast<int>(platform::currentThreadId()));
    stopStore();
  }
}

}  // namespace

void wbThreadFunc(PanelParam* panel) {
  panel->threadId = platform::currentThreadId();
  platform::CoInitialize();
  {
    LockRecordGuard hold(hostLock());
    if (gRunningThreads == 0) startStore();
    platform::createMessageQueue();
    ++gRunningThreads;
  }
  platform::MessageLoop loop;
  platform::addMessageLoop(&loop);
  {
    PanelWindow window(panel);
    if (!window.create()) {
      panel->ready.raise();  // wbInit returns a panel without a window
      platform::removeMessageLoop();
      leaveThread();
      platform::CoUninitialize();
      return;
    }
    ++gLiveThreads;
    registerThread(platform::currentThreadId());
    loop.AddMessageFilter(&window);
    loop.AddIdleHandler(&window);
    platform::ShowWindow(window.hwnd(), platform::SW_HIDE);
    panel->ready.raise();

    loop.Run();

    platform::SetParent(window.hwnd(), 0);
    platform::ShowWindow(window.hwnd(), platform::SW_HIDE);
    loop.RemoveMessageFilter(&window);
    loop.RemoveIdleHandler(&window);
    panel->window = 0;
  }  // the window and its page go here
  platform::removeMessageLoop();
  leaveThread();
  platform::CoUninitialize();
  logMessage("\r\nwbThreadFunc(%d) ended!!!!!", static_cast<int>(platform::currentThreadId()));
  --gLiveThreads;
}

}  // namespace panel_host
