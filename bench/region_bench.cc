// Costs of the shared region's building blocks: page-allocator alloc+free
// pairs (cells, heap blocks, a fragmented heap) against glibc malloc+free
// under a process-local std::mutex; an uncontended named-mutex lock+unlock
// against std::mutex; and the hand-over of the named mutex between two
// processes.
//
// Runs with its own $TAVEXT_ROOT (a temporary folder) so it never touches a
// live instance's region or locks.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "port/named_mutex.h"
#include "port/shared_memory.h"
#include "region/page_allocator.h"

namespace {

struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};

std::unique_ptr<uint8_t, FreeDeleter> freshRegion() {
  std::unique_ptr<uint8_t, FreeDeleter> region(
      static_cast<uint8_t*>(std::aligned_alloc(16, region::kRegionSize)));
  region::formatRegion(region.get());
  return region;
}

port::NamedMutex openMutex(const char* name) {
  port::NamedMutex mutex;
  port::Status s = port::NamedMutex::open(name, &mutex);
  if (!s.ok()) {
    std::fprintf(stderr, "%s\n", s.message().c_str());
    std::exit(1);
  }
  return mutex;
}

// One alloc+free pair of a fixed size on an otherwise empty region.
void BM_RegionAllocFree(benchmark::State& state) {
  auto region = freshRegion();
  uint8_t* base = region.get();
  const int32_t size = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    uint8_t* head = region::regionAlloc(base, size);
    benchmark::DoNotOptimize(head);
    region::regionFree(base, head);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegionAllocFree)->ArgName("size")->Arg(8)->Arg(100);

// Churn: 200 live buffers of mixed sizes (0..400 bytes); each iteration
// frees the oldest and allocates a new one, so free lists, carving and
// coalescing all take part.
constexpr int kLive = 200;
std::vector<int32_t> churnSizes() {
  std::vector<int32_t> sizes(4096);
  uint32_t x = 12345;
  for (int32_t& size : sizes) {
    x = x * 1103515245u + 12345u;
    size = static_cast<int32_t>((x >> 8) % 401) & ~3;
  }
  return sizes;
}

void BM_RegionChurn(benchmark::State& state) {
  auto region = freshRegion();
  uint8_t* base = region.get();
  const std::vector<int32_t> sizes = churnSizes();
  uint8_t* live[kLive];
  for (int i = 0; i < kLive; ++i) live[i] = region::regionAlloc(base, sizes[i]);
  size_t k = kLive;
  for (auto _ : state) {
    uint8_t*& slot = live[k % kLive];
    region::regionFree(base, slot);
    slot = region::regionAlloc(base, sizes[k % sizes.size()]);
    benchmark::DoNotOptimize(slot);
    ++k;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegionChurn);

void BM_MallocChurnUnderStdMutex(benchmark::State& state) {
  std::mutex mutex;
  const std::vector<int32_t> sizes = churnSizes();
  void* live[kLive];
  for (int i = 0; i < kLive; ++i) live[i] = std::malloc(static_cast<size_t>(sizes[i]));
  size_t k = kLive;
  for (auto _ : state) {
    std::lock_guard<std::mutex> lock(mutex);
    void*& slot = live[k % kLive];
    std::free(slot);
    slot = std::malloc(static_cast<size_t>(sizes[k % sizes.size()]));
    benchmark::DoNotOptimize(slot);
    ++k;
  }
  for (void* p : live) std::free(p);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MallocChurnUnderStdMutex);

// The same under the named mutex, as ZuMem::alloc/free will run.
void BM_RegionAllocFreeUnderNamedMutex(benchmark::State& state) {
  auto region = freshRegion();
  uint8_t* base = region.get();
  port::NamedMutex mutex = openMutex("Bench.alloc");
  const int32_t size = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    port::NamedMutexLock lock(mutex);
    uint8_t* head = region::regionAlloc(base, size);
    benchmark::DoNotOptimize(head);
    region::regionFree(base, head);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegionAllocFreeUnderNamedMutex)->ArgName("size")->Arg(8)->Arg(100);

void BM_MallocFreeUnderStdMutex(benchmark::State& state) {
  std::mutex mutex;
  const size_t size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    std::lock_guard<std::mutex> lock(mutex);
    void* p = std::malloc(size);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MallocFreeUnderStdMutex)->ArgName("size")->Arg(8)->Arg(100);

void BM_NamedMutexLockUnlock(benchmark::State& state) {
  port::NamedMutex mutex = openMutex("Bench.uncontended");
  for (auto _ : state) {
    port::LockResult r = mutex.lock();
    benchmark::DoNotOptimize(r);
    mutex.unlock();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NamedMutexLockUnlock);

void BM_StdMutexLockUnlock(benchmark::State& state) {
  std::mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    benchmark::ClobberMemory();
    mutex.unlock();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StdMutexLockUnlock);

// Two processes pass a turn back and forth: each waits until the shared
// turn counter says it is its turn, then takes the named mutex, advances the
// counter and gives the mutex back, so the mutex changes process on every
// turn. One iteration is a round trip (two hand-overs). Waiting happens on
// the counter with sched_yield, not inside lock(): a waiter spinning on
// lock() would starve the other process on a busy machine (the mutex is not
// fair) and measure the scheduler instead.
void BM_NamedMutexPingPong(benchmark::State& state) {
  port::NamedMutex mutex = openMutex("Bench.pingpong");
  port::SharedMapping shared;
  bool mustFormat = false;
  port::Status s = port::mapSharedRegion("Bench.counter", 4096, &shared, &mustFormat);
  if (!s.ok()) {
    state.SkipWithError(s.message().c_str());
    return;
  }
  auto* turn = new (shared.base()) std::atomic<int64_t>(0);
  auto* stop = new (shared.base() + 64) std::atomic<int>(0);
  shared.publishFormatted();
  auto takeTurn = [&](int64_t parity) {
    while (turn->load(std::memory_order_acquire) % 2 != parity) {
      if (stop->load(std::memory_order_relaxed)) return false;
      sched_yield();
    }
    mutex.lock();
    turn->store(turn->load(std::memory_order_relaxed) + 1, std::memory_order_release);
    mutex.unlock();
    return true;
  };

  pid_t pid = ::fork();
  if (pid == 0) {
    while (takeTurn(1)) {
    }
    ::_exit(0);
  }
  for (auto _ : state) takeTurn(0);
  while (turn->load(std::memory_order_acquire) % 2 != 0) sched_yield();
  stop->store(1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  state.SetItemsProcessed(state.iterations());
  state.counters["handovers_per_s"] = benchmark::Counter(
      2.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NamedMutexPingPong)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  char root[] = "/tmp/tav-region-bench-XXXXXX";
  if (::mkdtemp(root) == nullptr) return 1;
  ::setenv("TAVEXT_ROOT", root, 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  port::unlinkSharedObjectsOfRoot();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
