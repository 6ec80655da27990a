// Costs of the helper object in tavbrowser's place (this process opens the
// tabs and loads libBholink.so through the registry stand-in), each beside
// the figure it is judged by:
//   a tab's load event to its browser record written (the page capture)
//   a dispatched mouse move over a link to the panel's script having run,
//     beside the input dispatch alone
//   memory (PSS of this process and its Chromium) with five tabs, beside
//     five tabs of the same Chromium without the helper object, and the
//     part of each kind of process
// Plain main: the figures are distributions and one-off costs, printed as
// text.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "region/named_sync.h"
#include "region/region_attach.h"
#include "region/root_record.h"
#include "tools/tavbrowser/tavbrowser_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLoads = 40;
constexpr int kMoves = 200;
constexpr int kTabs = 5;

double msBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

long pssKiB(const std::filesystem::path& process) {
  std::ifstream rollup(process / "smaps_rollup");
  std::string line;
  while (std::getline(rollup, line)) {
    if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
  }
  return 0;
}

// Chromium's kind of process ("renderer", "gpu-process", ...; "browser"
// for the main one) from its command line.
std::string processKind(const std::filesystem::path& process) {
  std::ifstream in(process / "cmdline");
  std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Chromium rewrites its children's command lines into one text.
  const size_t type = line.find("--type=");
  if (type == std::string::npos) return "browser";
  const size_t end = line.find_first_of(std::string(" \0", 2), type);
  return line.substr(type + 7, end == std::string::npos ? std::string::npos : end - type - 7);
}

// PSS (KiB) of this process plus every process of the browser's group;
// *parts (when given) tells it by kind of process, with their counts.
long tavbrowserPssKiB(std::map<std::string, std::pair<int, long>>* parts = nullptr) {
  long total = pssKiB("/proc/self");
  if (parts != nullptr) (*parts)["this process"] = {1, total};
  const pid_t browser = platform::BrowserEngine::instance().browserPid();
  if (browser <= 0) return total;
  const pid_t group = getpgid(browser);
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name[0] < '0' || name[0] > '9') continue;
    if (getpgid(static_cast<pid_t>(std::atol(name.c_str()))) != group) continue;
    const long pss = pssKiB(entry.path());
    total += pss;
    if (parts != nullptr) {
      auto& part = (*parts)["chromium " + processKind(entry.path())];
      ++part.first;
      part.second += pss;
    }
  }
  return total;
}

// The probe panel, telling this program through a binding when it ran a
// pointer move.
const char kTimedPanel[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>timed</title><script>
function tavOnClick() {}
function tavOnUrlTip() {}
function tavOnPointMove(x, y) { if (window.benchRan) window.benchRan(x + ',' + y); }
var panel = { show: function () {}, hide: function () {} };
function gW() { return panel; }
var point = {};
function Vp() { return point; }
</script></head><body>timed</body></html>)";

const char kLinkPage[] = R"(<!doctype html><html><head><title>Links</title><style>
body { margin: 0; } a { display: block; width: 600px; height: 200px; background: #ddd; }
</style></head><body><a href="#x" id="l">a link to move over</a></body></html>)";

class Bench : public tavbrowser_test::HelperObjectFixture {
 public:
  void TestBody() override {}
  void start() {
    SetUp();
    std::ofstream(install_ + tavbrowser_test::kContentSubfolder + "tavExt.html") << kTimedPanel;
    server_.page("/links", kLinkPage);
    server_.page("/page",
                 "<!doctype html><html><head><title>Page</title></head><body>p</body></html>");
  }
  void end() { TearDown(); }

  // Load event (seen by a session of this program on the tab) to the
  // record holding the new address (read from the region in this process).
  void loadToRecord() {
    BrowserTab* tab = openTab(server_.url("/links"));
    if (tab == nullptr) return;
    auto panel = attachByUrl("/tavExt.html");
    auto page = attachById(tab->targetId());
    if (!panel || !page) return;
    tavbrowser_test::eventually([&] { return sessions().count(server_.url("/links")) == 1; });
    // The tab's id, as the panel knows it after the first hook.
    page->call("Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", 50}, {"y", 50}});
    std::string id;
    tavbrowser_test::eventually([&] {
      id = eval(*panel, "String(window.external.ZuExecute('wbBrowserGet'))");
      return std::atoi(id.c_str()) > 0;
    });
    attachRegion();
    ZuNamedSync* sync = zuRecordLock();
    std::mutex m;
    std::condition_variable cv;
    Clock::time_point loaded;
    bool haveLoad = false;
    page->setPageEventHandler([&](const platform::PageEvent& e) {
      if (e.kind != platform::PageEvent::Kind::kLoaded) return;
      std::lock_guard<std::mutex> lock(m);
      loaded = Clock::now();
      haveLoad = true;
      cv.notify_all();
    });
    page->call("Page.enable");
    std::vector<double> samples;
    for (int i = 0; i < kLoads; ++i) {
      const std::string url = server_.url("/page?" + std::to_string(i));
      {
        std::lock_guard<std::mutex> lock(m);
        haveLoad = false;
      }
      page->navigate(url);
      Clock::time_point written;
      const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
      bool seen = false;
      while (!seen && Clock::now() < deadline) {
        {
          RecordLockGuard hold(sync);
          ZuBrowser* record = findBrowser(getRoot(sync), std::atoi(id.c_str()));
          seen = record != nullptr && record->URL.str() == url;
        }
        if (seen) {
          written = Clock::now();
        } else {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      }
      std::unique_lock<std::mutex> lock(m);
      cv.wait_for(lock, std::chrono::seconds(5), [&] { return haveLoad; });
      if (seen && haveLoad) samples.push_back(msBetween(loaded, written));
    }
    std::printf(
        "load event to record written: median %.2f ms, p95 %.2f ms (%zu loads; goal: median < 30 "
        "ms)\n",
        percentile(samples, 0.5), percentile(samples, 0.95), samples.size());
    page->setPageEventHandler(nullptr);
  }

  // A mouse move over a link to tavOnPointMove having run in the panel,
  // beside the Input.dispatchMouseEvent round trip alone.
  void moveToPanel() {
    auto panel = attachByUrl("/tavExt.html");
    BrowserTab* tab = tabs_.empty() ? nullptr : tabs_.front().get();
    if (!panel || tab == nullptr) return;
    auto page = attachById(tab->targetId());
    page->navigate(server_.url("/links"));
    tavbrowser_test::eventually([&] { return eval(*page, "document.title") == "Links"; });
    std::mutex m;
    std::condition_variable cv;
    std::string lastRan;
    Clock::time_point ranAt;
    panel->addBinding("benchRan", [&](const std::string& payload) {
      std::lock_guard<std::mutex> lock(m);
      lastRan = payload;
      ranAt = Clock::now();
      cv.notify_all();
    });
    if (eval(*panel, "typeof window.benchRan") != "function") {
      std::printf("mouse move to panel script: the panel has no binding\n");
      return;
    }
    auto move = [&](int x, int y) {
      page->call("Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", x}, {"y", y}});
    };
    move(300, 100);  // over the link: the tip, then moves report
    std::vector<double> toScript, dispatchAlone;
    for (int i = 0; i < kMoves; ++i) {
      const int x = 100 + (i % 2) * 200 + i % 50;
      const std::string expect = std::to_string(x) + ",101";
      const Clock::time_point sent = Clock::now();
      move(x, 101);
      const Clock::time_point dispatched = Clock::now();
      std::unique_lock<std::mutex> lock(m);
      if (cv.wait_for(lock, std::chrono::seconds(5), [&] { return lastRan == expect; })) {
        toScript.push_back(msBetween(sent, ranAt));
        dispatchAlone.push_back(msBetween(sent, dispatched));
      }
    }
    const double more = percentile(toScript, 0.5) - percentile(dispatchAlone, 0.5);
    std::printf(
        "mouse move to panel script run: median %.2f ms, p95 %.2f ms; input dispatch alone: median "
        "%.2f ms (%zu moves); more: %.2f ms (goal: < 15 ms)\n",
        percentile(toScript, 0.5), percentile(toScript, 0.95), percentile(dispatchAlone, 0.5),
        toScript.size(), more);
  }

  // Five tabs without the helper object, then five with it, each in a
  // Chromium of its own.
  void memory() {
    for (auto& tab : tabs_) tab->close();
    tabs_.clear();
    long pss[2] = {0, 0};
    std::map<std::string, std::pair<int, long>> parts[2];
    for (int withHelper = 0; withHelper < 2; ++withHelper) {
      platform::BrowserEngine::instance().stop();
      std::vector<platform::Guid> helpers =
          withHelper ? registeredHelperObjects() : std::vector<platform::Guid>{};
      for (int i = 0; i < kTabs; ++i) {
        std::unique_ptr<BrowserTab> tab;
        if (BrowserTab::open(server_.url("/page?tab" + std::to_string(i)), true, helpers, &tab)
                .ok())
          tabs_.push_back(std::move(tab));
      }
      if (withHelper) {
        tavbrowser_test::eventually([&] { return sessions().size() == kTabs; },
                                    std::chrono::seconds(60));
      }
      std::this_thread::sleep_for(std::chrono::seconds(3));
      pss[withHelper] = tavbrowserPssKiB(&parts[withHelper]);
      for (auto& tab : tabs_) tab->close();
      tabs_.clear();
    }
    std::printf(
        "PSS with %d tabs: %.1f MiB with the helper object, %.1f MiB without; more: %.1f MiB "
        "(goal: < 40 MiB)\n",
        kTabs, pss[1] / 1024.0, pss[0] / 1024.0, (pss[1] - pss[0]) / 1024.0);
    for (const auto& [kind, with] : parts[1]) {
      const auto& without = parts[0][kind];
      std::printf("  %-26s %2d processes %7.1f MiB with, %2d processes %7.1f MiB without\n",
                  kind.c_str(), with.first, with.second / 1024.0, without.first,
                  without.second / 1024.0);
    }
  }
};

}  // namespace

int main() {
  Bench bench;
  bench.start();
  bench.loadToRecord();
  bench.moveToPanel();
  bench.memory();
  bench.end();
  platform::BrowserEngine::instance().stop();
  return 0;
}
