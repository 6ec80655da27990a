/*
 * Gives a browser tab its own thread and keeps the tab's COM objects on it. open() starts run()
 * there and blocks on an event until run() has either failed or attached the helper objects. run()
 * then navigates and stays in its message loop until close() posts a task that calls detachAll()
 * and quits the loop. After the loop, run() leaves COM and close() joins the thread.
 */
#include "tools/tavbrowser/browser_tab.h"

#include <cstdio>

#include "platform/browser_engine.h"
#include "platform/com_apartment.h"
#include "platform/com_server_loader.h"
#include "platform/com_site.h"
#include "platform/message_loop.h"
#include "platform/tab_browser.h"
#include "platform/window_system.h"

using namespace platform;

struct BrowserTab::Objects {
  std::shared_ptr<BrowserSession> session;
  HWND window = 0;
  ComPtr<IWebBrowser2> browser;
  std::vector<ComPtr<IObjectWithSite>> helpers;
};

port::Status BrowserTab::open(const std::string& url, bool newWindow,
                              const std::vector<Guid>& helperObjects,
                              std::unique_ptr<BrowserTab>* tab) {
  std::unique_ptr<BrowserTab> made(new BrowserTab);
  made->objects_ = std::make_unique<Objects>();
  port::Status started = port::Status::Ok();
  CallEvent ready;
  BrowserTab* self = made.get();
  // The url and helper list are copied because run() still reads the url after open() has been
  // released; started stays a reference, so run() may write it only before it sets the event.
  made->thread_ = std::thread([self, url, newWindow, helperObjects, &started, ready] {
    self->run(url, newWindow, helperObjects, &started, ready);
  });
  ready.wait();
  if (!started.ok()) {
    made->thread_.join();
    // With the thread already joined, this makes the destructor's close() return at once instead
    // of posting to a thread that has ended.
    made->closed_ = true;
    return started;
  }
  *tab = std::move(made);
  return port::Status::Ok();
}

void BrowserTab::run(const std::string& url, bool newWindow, const std::vector<Guid>& helperObjects,
                     port::Status* started, CallEvent ready) {
  CoInitialize();
  MessageLoop loop;
  addMessageLoop(&loop);
  threadId_ = currentThreadId();
  Objects& o = *objects_;
  // about:blank first: the tab objects must be in place before the page's
  // own scripts run.
  PageRequest request;
  request.newWindow = newWindow;
  std::unique_ptr<BrowserSession> session;
  port::Status s = BrowserEngine::instance().openPage(request, &session);
  if (s.ok()) {
    o.session = std::move(session);
    targetId_ = o.session->targetId();
    // The handler holds its own share of the flag, so it stays valid even if it is called after
    // the tab is destroyed.
    std::shared_ptr<std::atomic<bool>> gone = gone_;
    o.session->setClosedHandler([gone] { gone->store(true); });
    WindowBounds bounds;
    o.session->bounds(&bounds);
    WindowCreateParams params;
    params.className = "TavBrowserTab";
    params.windowName = url;
    params.x = bounds.left;
    params.y = bounds.top;
    // A width or height that is not positive, as when no bounds were obtained, becomes 800 or 600.
    params.width = bounds.width > 0 ? bounds.width : 800;
    params.height = bounds.height > 0 ? bounds.height : 600;
    o.window = CreateWindow(params);
    s = makeTabBrowser(o.session, o.window, &o.browser);
  }
  if (!s.ok()) {
    *started = s;
    o.session.reset();
    removeMessageLoop();
    CoUninitialize();
    ready.set();
    return;
  }
  for (const Guid& id : helperObjects) {
    ComPtr<IObjectWithSite> helper;
    HRESULT hr = CoCreateInstance(id, nullptr, &helper);
    if (FAILED(hr) || !helper) {
      std::fprintf(stderr, "tavbrowser: helper object %s not loaded: %s %s\n",
                   id.toString().c_str(), resultName(hr).c_str(), lastServerLoadError().c_str());
      // A helper that fails to load is skipped and not counted; the tab still opens.
      continue;
    }
    helper->SetSite(o.browser.get());
    o.helpers.push_back(std::move(helper));
    ++helpers_;
  }
  ready.set();
  o.browser->Navigate(bstrFromUtf8(url), Variant(), Variant(), Variant(), Variant());
  loop.Run();
  removeMessageLoop();
  CoUninitialize();
}

void BrowserTab::detachAll() {
  Objects& o = *objects_;
  // Helpers let go of their site while the tab browser still exists, so it is closed only after
  // this loop.
  for (auto& helper : o.helpers) helper->SetSite(nullptr);
  o.helpers.clear();
  closeTabBrowser(o.browser.get());
  o.browser.reset();
  if (o.window != 0) DestroyWindow(o.window);
  o.window = 0;
  o.session.reset();  // closes the page
}

void BrowserTab::close() {
  if (closed_) return;
  closed_ = true;
  postTask(threadId_, [this] {
    detachAll();
    PostQuitMessage(0);
  });
  if (thread_.joinable()) thread_.join();
}

BrowserTab::~BrowserTab() { close(); }
