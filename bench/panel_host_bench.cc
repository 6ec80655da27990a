// Costs of the panel host, through libPanelhost.so loaded by name, each
// beside the figure it is judged by:
//   ZuExecute round trip as a panel page sees it (a command through the
//     dispatcher and the record lock), median and p95, beside the same call
//     through the intercepted request (the way of long requests) and a
//     host-to-page Runtime.evaluate round trip of the same browser
//   wbRun to the script having run in the page
//   wbInit cold (the browser starts) and warm
//   memory (PSS, all the browser's processes) each further panel adds
// Plain main: the figures are distributions and one-off costs, printed as
// text.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "panelhost/panelhost_test_support.h"
#include "platform/cdp_json_text.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCalls = 300;
constexpr int kWarmup = 30;
constexpr int kRuns = 50;
constexpr int kExtraPanels = 3;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// PSS and private memory (KiB) of the browser's processes. PSS also moves
// when other programs map the same Chromium files, the private part does not.
struct GroupMemory {
  long pss = 0;
  long priv = 0;
};

GroupMemory groupMemoryKiB(pid_t group) {
  GroupMemory total;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.empty() || name[0] < '0' || name[0] > '9') continue;
    if (::getpgid(static_cast<pid_t>(std::atol(name.c_str()))) != group) continue;
    std::ifstream rollup(entry.path() / "smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
      if (line.compare(0, 4, "Pss:") == 0) total.pss += std::atol(line.c_str() + 4);
      if (line.compare(0, 8, "Private_") == 0)
        total.priv += std::atol(line.c_str() + line.find(':') + 1);
    }
  }
  return total;
}

// The fixture's helpers, outside a test.
class Bench : public panel_host::PanelHostFixture {
 public:
  void TestBody() override {}
  void setUp() { SetUp(); }
  using PanelHostFixture::eval;
  using PanelHostFixture::newGroup;
  using PanelHostFixture::pageOf;
  using PanelHostFixture::ready;
  panel_host::PanelExports& wb() { return wb_; }
};

// Runs `call` kWarmup + kCalls times inside the page, after `setup`; the
// milliseconds of the runs after the warm-up (none when the page gave up).
std::vector<double> timedInPage(platform::BrowserSession& page, const std::string& setup,
                                const std::string& call) {
  std::string timings = Bench::eval(
      page, "(() => { " + setup + " const times = []; for (let i = 0; i < " +
                std::to_string(kWarmup + kCalls) + "; ++i) { const t = performance.now(); " + call +
                " times.push(performance.now() - t); } return JSON.stringify(times.slice(" +
                std::to_string(kWarmup) + ")); })()");
  std::vector<double> times;
  for (const auto& v : platform::parseProtocolText(timings)) {
    if (v.is_number()) times.push_back(v.get<double>());
  }
  return times;
}

}  // namespace

int main() {
  Bench bench;
  bench.setUp();
  auto& wb = bench.wb();

  Clock::time_point t = Clock::now();
  PanelParam* panel = bench.newGroup(platform::GetDesktopWindow(), "probe");
  double cold = msSince(t);
  if (panel == nullptr || wb.panelhost(panel) == 0) {
    std::fprintf(stderr, "no panel\n");
    return 1;
  }
  t = Clock::now();
  PanelParam* warmPanel = bench.newGroup(platform::GetDesktopWindow(), "two");
  double warm = msSince(t);
  if (warmPanel == nullptr) return 1;

  auto page = bench.pageOf(panel);
  if (!page || !bench.ready(*page)) {
    std::fprintf(stderr, "panel page not ready\n");
    return 1;
  }

  // ZuExecute, timed inside the page.
  const std::string browserId = "const id = window.external.ZuExecute('wdBrowserInit');";
  std::vector<double> calls =
      timedInPage(*page, browserId, "window.external.ZuExecute('wdUrlGet', id);");
  // The same call through the intercepted request, the way of requests too
  // long to stop the page with.
  std::vector<double> requests = timedInPage(
      *page,
      browserId + " const body = JSON.stringify({name: 'ZuExecute', args: [{s: 'wdUrlGet'}, {s: id}]});",
      "const x = new XMLHttpRequest();"
      " x.open('POST', 'https://tavext.invalid/external', false);"
      " x.setRequestHeader('Content-Type', 'text/plain'); x.send(body);"
      " if (x.status !== 200) return 'refused';");
  if (requests.empty()) requests.push_back(0);
  std::vector<double> evaluates;
  for (int i = 0; i < kWarmup + kCalls; ++i) {
    Clock::time_point s = Clock::now();
    Bench::eval(*page, "1");
    if (i >= kWarmup) evaluates.push_back(msSince(s));
  }

  // wbRun until the script has run: the script reports through a binding.
  std::atomic<int> seen{-1};
  page->addBinding("tavBenchRan",
                   [&](const std::string& payload) { seen = std::atoi(payload.c_str()); });
  page->navigate(platform::GetWindowText(wb.panelhost(panel)).insert(0, "file://"));
  bench.ready(*page);
  std::vector<double> runs;
  for (int i = 0; i < kRuns; ++i) {
    std::string script = "tavBenchRan('" + std::to_string(i) + "')";
    Clock::time_point s = Clock::now();
    wb.wbRun(panel, nullptr, script.c_str());
    while (seen.load() != i && msSince(s) < 5000)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    runs.push_back(msSince(s));
  }

  // Memory of further panels (each a group of its own, so each has a window).
  pid_t group = platform::BrowserEngine::instance().browserPid();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  GroupMemory before = groupMemoryKiB(group);
  const char* names[] = {"three", "four", "five"};
  for (int i = 0; i < kExtraPanels; ++i) bench.newGroup(platform::GetDesktopWindow(), names[i]);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  GroupMemory after = groupMemoryKiB(group);

  std::printf("panel host (libPanelhost.so, headless Chromium)\n");
  std::printf("  ZuExecute round trip (in page)       median %.3f ms   p95 %.3f ms   (%zu calls)\n",
              percentile(calls, 0.5), percentile(calls, 0.95), calls.size());
  std::printf("  same call as an intercepted request    median %.3f ms   p95 %.3f ms   (%zu calls)\n",
              percentile(requests, 0.5), percentile(requests, 0.95), requests.size());
  std::printf("  Runtime.evaluate round trip (host)   median %.3f ms   p95 %.3f ms\n",
              percentile(evaluates, 0.5), percentile(evaluates, 0.95));
  std::printf("  ratio of medians                     %.2f\n",
              percentile(calls, 0.5) / percentile(evaluates, 0.5));
  std::printf("  wbRun to script run                  median %.3f ms   p95 %.3f ms   (%d runs)\n",
              percentile(runs, 0.5), percentile(runs, 0.95), kRuns);
  std::printf("  wbInit cold (browser start)          %.0f ms\n", cold);
  std::printf("  wbInit warm                          %.0f ms\n", warm);
  std::printf("  PSS per further panel                %.1f MiB (%d panels, %.1f -> %.1f MiB)\n",
              (after.pss - before.pss) / 1024.0 / kExtraPanels, kExtraPanels, before.pss / 1024.0,
              after.pss / 1024.0);
  std::printf("  private memory per further panel     %.1f MiB (%.1f -> %.1f MiB)\n",
              (after.priv - before.priv) / 1024.0 / kExtraPanels, before.priv / 1024.0,
              after.priv / 1024.0);
  return 0;
}
