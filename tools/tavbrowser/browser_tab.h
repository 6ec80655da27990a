// One tab of tavbrowser: a page of the process's Chromium on a thread of its
// own (apartment threading, with a message loop), its tab objects
// (platform/tab_browser.h) in a window of the window system, and the helper
// objects registered for the browser, each given the tab browser as its
// site.
//
// open() returns once the helper objects have their site and the first
// address is on its way. close() takes the site from every helper object
// (SetSite with none), releases them, closes the page and ends the thread;
// it is called from the main thread and may be called more than once.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/com_guid.h"
#include "platform/message_queue.h"
#include "port/status.h"

class BrowserTab {
 public:
  static port::Status open(const std::string& url, bool newWindow,
                           const std::vector<platform::Guid>& helperObjects,
                           std::unique_ptr<BrowserTab>* tab);
  ~BrowserTab();
  BrowserTab(const BrowserTab&) = delete;
  BrowserTab& operator=(const BrowserTab&) = delete;

  void close();
  // The page went away (closed in the browser, or the browser ended).
  bool gone() const { return gone_->load(); }
  // Helper objects that took their site.
  int helperCount() const { return helpers_; }
  // The page target of the tab (for tests that drive it from outside).
  const std::string& targetId() const { return targetId_; }

 private:
  BrowserTab() = default;
  void run(const std::string& url, bool newWindow, const std::vector<platform::Guid>& helperObjects,
           port::Status* started, platform::CallEvent ready);
  void detachAll();

  std::thread thread_;
  platform::ThreadId threadId_ = 0;
  std::string targetId_;
  std::shared_ptr<std::atomic<bool>> gone_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<int> helpers_{0};
  bool closed_ = false;
  struct Objects;
  std::unique_ptr<Objects> objects_;  // touched on the tab thread only
};
