// Costs of the browser engine, each beside the figure it is judged by:
//   panel call round trip (synchronous request intercepted and answered
//     from C++ on the panel's thread), median and p95, as the page sees it
//   host-to-page Runtime.evaluate round trip of the same browser
//   cold start (browser up) and first page ready
//   memory (PSS) each further window adds, summed over the browser's
//     processes from /proc/PID/smaps_rollup
// Plain main: the figures are distributions and one-off costs, printed as
// text.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/browser_engine.h"
#include "platform/browser_test_support.h"
#include "platform/cdp_json_text.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::BrowserEngine;
using platform::BrowserSession;

// Each timed loop runs kWarmup + kCalls rounds and drops the first kWarmup, so 330 rounds leave
// 300 samples, free of the cost of first calls.
constexpr int kCalls = 300;
constexpr int kWarmup = 30;
constexpr int kExtraWindows = 5;
// The .invalid top-level domain is reserved and never resolves, so a post to this address gets an
// answer only through interceptRequests.
constexpr const char* kReserved = "https://tavext.invalid/execute";

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Picks a sample by rounded rank instead of interpolating. With 300 values, p = 0.95 gives 0.95 *
// 299 + 0.5 = 284.55, so index 284; p = 0.5 gives index 150, the upper of the two middle values.
// The vector comes by value, so sorting leaves the caller's order alone. It must not be empty,
// because size() - 1 is unsigned.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// PSS in KiB of every live process of the browser's process group.
long groupPssKiB(pid_t group) {
  long total = 0;
  DIR* proc = ::opendir("/proc");
  // -1 tells a /proc that can't be opened from a group that has no memory to count.
  if (proc == nullptr) return -1;
  while (struct dirent* d = ::readdir(proc)) {
    if (d->d_name[0] < '0' || d->d_name[0] > '9') continue;
    pid_t pid = static_cast<pid_t>(std::atol(d->d_name));
    // A process that ended since readdir makes getpgid return -1, which matches no real group, so
    // it is passed over.
    if (::getpgid(pid) != group) continue;
    // If the process ends just before this, the stream fails to open, getline stops at once and
    // nothing is added.
    std::ifstream rollup(std::string("/proc/") + d->d_name + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
      // The colon in the prefix keeps out longer names such as "Pss_Anon:". atol skips the padding
      // and stops at the unit, so "Pss:    1234 kB" adds 1234.
      if (line.compare(0, 4, "Pss:") == 0) total += std::atol(line.c_str() + 4);
    }
  }
  ::closedir(proc);
  return total;
}

// Round trips of window.external.ZuExecute, timed inside the page.
port::Status timePanelCalls(BrowserSession& panel, std::vector<double>* times) {
  std::string timings;
  // The whole loop runs in one evaluate, so the host's own round trip is in none of the samples.
  // Each call sends a different text and checks its answer ('n5' must give 'value:n5'), so a stale
  // or mixed-up answer throws instead of being timed. The warm-up rounds are cut off in the page
  // by slice.
  port::Status s = panel.evaluate(
      "(() => { const times = []; for (let i = 0; i < " + std::to_string(kWarmup + kCalls) +
          "; ++i) { const t = performance.now(); const r = window.external.ZuExecute('n' + i);"
          " if (r !== 'value:n' + i) throw new Error('wrong answer ' + r);"
          " times.push(performance.now() - t); } return JSON.stringify(times.slice(" +
          std::to_string(kWarmup) + ")); })()",
      &timings);
  if (!s.ok()) return s;
  // The script returns its array as JSON text, which arrives here as one string and has to be
  // parsed again.
  for (const nlohmann::json& t : platform::parseProtocolText(timings)) {
    if (t.is_number()) times->push_back(t.get<double>());
  }
  return port::Status::Ok();
}

// Polls up to 400 times with 10 ms between tries, so it gives up after at least 4 s. A failed
// evaluate counts as "not yet", which covers a page still changing documents.
bool waitForTitle(BrowserSession& page, const std::string& wanted) {
  std::string title;
  for (int i = 0; i < 400; ++i) {
    if (page.evaluate("document.title", &title).ok() && title == wanted) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

int fail(const std::string& what, const port::Status& s) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), s.message().c_str());
  return 1;
}

}  // namespace

int main() {
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/tav-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::string folder = pattern;
  // The temporary stream closes at the end of this statement, so the page is complete on disk
  // before a browser opens it. Its title is what waitForTitle looks for.
  std::ofstream(folder + "/panel.html")
      << "<title>ready</title><body style='margin:0'><p>panel</p></body>";
  const std::string pageUrl = "file://" + folder + "/panel.html";
  // The third argument of open is false, so send blocks the page's script until the answer is in
  // and responseText is complete. The text/plain type keeps the cross-origin POST a simple
  // request, with no preflight before it.
  const std::string injected = std::string(R"(
window.external.ZuExecute = function (text) {
  const request = new XMLHttpRequest();
  request.open('POST', ')") + kReserved +
                               R"(', false);
  request.setRequestHeader('Content-Type', 'text/plain;charset=UTF-8');
  request.send(String(text));
  return request.responseText;
};)";

  BrowserEngine& engine = BrowserEngine::instance();
  platform::EngineOptions options;
  options.chromium.headless = true;
  // Extra switches to compare, e.g. TAVEXT_BENCH_SWITCH=--process-per-site.
  if (const char* extra = std::getenv("TAVEXT_BENCH_SWITCH")) {
    options.chromium.extraArguments.push_back(extra);
  }
  engine.configure(options);

  // Cold start and the first page.
  Clock::time_point start = Clock::now();
  port::Status s = engine.ensureStarted();
  if (!s.ok()) return fail("start", s);
  double coldStart = millisecondsSince(start);
  // Declared before the panel, so it is destroyed after it: the session never outlives the thread
  // whose executor it was given, on early returns too.
  platform::WorkerThread panelThread;  // the panel thread's message loop
  platform::PageRequest request;
  request.executor = panelThread.executor();
  request.bounds = {BrowserSession::kHiddenPosition, BrowserSession::kHiddenPosition, 300, 200};
  std::unique_ptr<BrowserSession> panel;
  // Opening the page, installing the script and the interception, navigating and polling the title
  // all count towards firstPage.
  Clock::time_point pageStart = Clock::now();
  s = engine.openPage(request, &panel);
  if (!s.ok()) return fail("open", s);
  // The script only reaches documents created after this call, so it and the interception must be
  // in place before navigate.
  s = panel->addScriptOnNewDocument(injected);
  if (!s.ok()) return fail("inject", s);
  s = panel->interceptRequests(std::string(kReserved) + "*",
                               [](const platform::InterceptedRequest& r) {
                                 return platform::FetchAnswer::text("value:" + r.body);
                               });
  if (!s.ok()) return fail("intercept", s);
  s = panel->navigate(pageUrl);
  if (!s.ok()) return fail("navigate", s);
  if (!waitForTitle(*panel, "ready")) return fail("page", port::Status::Error("never ready"));
  double firstPage = millisecondsSince(pageStart);
  double startToPage = millisecondsSince(start);

  // Panel call round trips: handler on the panel's thread (as the panel
  // host runs it), and on the protocol reader thread (no thread change).
  std::vector<double> callTimes;
  s = timePanelCalls(*panel, &callTimes);
  if (!s.ok()) return fail("panel calls", s);
  std::vector<double> inlineTimes;
  {
    platform::PageRequest inlineRequest = request;
    inlineRequest.executor = nullptr;
    std::unique_ptr<BrowserSession> inlinePanel;
    s = engine.openPage(inlineRequest, &inlinePanel);
    if (!s.ok()) return fail("open", s);
    inlinePanel->addScriptOnNewDocument(injected);
    inlinePanel->interceptRequests(std::string(kReserved) + "*",
                                   [](const platform::InterceptedRequest& r) {
                                     return platform::FetchAnswer::text("value:" + r.body);
                                   });
    inlinePanel->navigate(pageUrl);
    if (!waitForTitle(*inlinePanel, "ready")) return fail("page", port::Status::Error("not ready"));
    s = timePanelCalls(*inlinePanel, &inlineTimes);
    if (!s.ok()) return fail("panel calls", s);
    // Closed before the memory part, so that this page is not counted in the baseline.
    inlinePanel->close();
  }

  // Host-to-page evaluate round trips.
  std::vector<double> evaluateTimes;
  for (int i = 0; i < kWarmup + kCalls; ++i) {
    Clock::time_point t = Clock::now();
    std::string result;
    // Every round expects a different text, "7" for i = 7, so an answer belonging to another round
    // ends the run.
    s = panel->evaluate("String(" + std::to_string(i) + ")", &result);
    if (!s.ok() || result != std::to_string(i)) return fail("evaluate", s);
    if (i >= kWarmup) evaluateTimes.push_back(millisecondsSince(t));
  }

  // Memory of further windows, each showing the page.
  pid_t group = engine.browserPid();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The first panel is still open here, so the baseline already includes one page.
  long before = groupPssKiB(group);
  std::vector<long> steps;
  std::vector<std::unique_ptr<BrowserSession>> windows;
  for (int i = 0; i < kExtraWindows; ++i) {
    long previous = groupPssKiB(group);
    platform::PageRequest more;
    more.url = pageUrl;
    more.bounds = request.bounds;
    std::unique_ptr<BrowserSession> window;
    s = engine.openPage(more, &window);
    if (!s.ok()) return fail("window", s);
    if (!waitForTitle(*window, "ready")) return fail("window", port::Status::Error("not ready"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Windows stay open in the vector, so each step measures one more window on top of the earlier
    // ones.
    steps.push_back(groupPssKiB(group) - previous);
    windows.push_back(std::move(window));
  }
  long after = groupPssKiB(group);

  std::printf("browser engine (headless Chromium, %d calls after %d warm-up)\n", kCalls, kWarmup);
  std::printf("  panel call round trip (in page)    median %.3f ms   p95 %.3f ms\n",
              percentile(callTimes, 0.5), percentile(callTimes, 0.95));
  std::printf("  same, handler on the reader thread  median %.3f ms   p95 %.3f ms\n",
              percentile(inlineTimes, 0.5), percentile(inlineTimes, 0.95));
  std::printf("  Runtime.evaluate round trip (host) median %.3f ms   p95 %.3f ms\n",
              percentile(evaluateTimes, 0.5), percentile(evaluateTimes, 0.95));
  std::printf("  ratio of medians (panel call / evaluate)  %.2f\n",
              percentile(callTimes, 0.5) / percentile(evaluateTimes, 0.5));
  std::printf("  cold start (browser answers)       %.0f ms\n", coldStart);
  std::printf("  first panel page ready             %.0f ms (from start: %.0f ms)\n", firstPage,
              startToPage);
  std::printf("  PSS of the browser before          %.1f MiB\n", before / 1024.0);
  // The average comes from the two outer readings: 204800 KiB before and 307200 KiB after give 100
  // MiB over 5 windows, 20 MiB each.
  std::printf("  PSS per further window             %.1f MiB (average of %d:",
              (after - before) / 1024.0 / kExtraWindows, kExtraWindows);
  for (long step : steps) std::printf(" %.1f", step / 1024.0);
  std::printf(")\n");

  // The sessions go before the browser they talk to is stopped.
  windows.clear();
  panel.reset();
  engine.stop();
  std::error_code ec;
  // The error_code overload doesn't throw, so a failed removal leaves the result of the run
  // unchanged.
  std::filesystem::remove_all(folder, ec);
  return 0;
}
