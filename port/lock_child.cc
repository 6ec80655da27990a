// Helper program for the multi-process tests of the named mutex and the
// shared region mapping. The tests start it with their own $TAVEXT_ROOT.
//
//   lock_child hold NAME
//       lock the mutex NAME, print "locked", hold it until standard input
//       ends (or until the test kills us), unlock.
//   lock_child count NAME COUNTER N
//       print "ready", wait for the start barrier (fd 3), then N times: lock NAME, add 1 to the int
//       at the start of the shared object COUNTER (4096 bytes) with a plain read and write, unlock.
//       Print "done".
//   lock_child open NAME
//       wait for the start barrier (fd 3), open the mutex NAME, lock and
//       unlock it, print "init=1" if this process initialised it, else
//       "init=0".
//   lock_child map NAME SIZE BARRIER DELAY_MS
//       (BARRIER 1: wait for the start barrier on fd 3 first.) Map NAME. If
//       this process must format it: print "formatting", write the pattern
//       0x5A over the first half, sleep DELAY_MS, write the second half,
//       publish, print "format=1". Otherwise print "format=0 intact=1" when
//       the whole object holds the pattern, else "format=0 intact=0". Then
//       keep the mapping until standard input ends.
//
// Exit code 0 on success, 2 on an error (printed as "error: ...").
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "port/named_mutex.h"
#include "port/shared_memory.h"

namespace {

constexpr uint8_t kPattern = 0x5A;
constexpr size_t kCounterSize = 4096;

int fail(const std::string& message) {
  std::printf("error: %s\n", message.c_str());
  std::fflush(stdout);
  return 2;
}

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

void waitForEof(int fd) {
  char buffer[64];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
}

int hold(const std::string& name) {
  port::NamedMutex mutex;
  port::Status s = port::NamedMutex::open(name, &mutex);
  if (!s.ok()) return fail(s.message());
  port::NamedMutexLock lock(mutex);
  if (!lock.owns()) return fail(port::lockResultText(lock.result()));
  say("locked");
  waitForEof(STDIN_FILENO);
  return 0;
}

int count(const std::string& name, const std::string& counterName, long n) {
  port::NamedMutex mutex;
  port::Status s = port::NamedMutex::open(name, &mutex);
  if (!s.ok()) return fail(s.message());
  port::SharedMapping counter;
  bool mustFormat = false;
  s = port::mapSharedRegion(counterName, kCounterSize, &counter, &mustFormat);
  if (!s.ok()) return fail(s.message());
  if (mustFormat) return fail("the counter was not made by the test");
  say("ready");
  waitForEof(3);
  volatile int32_t* value = reinterpret_cast<volatile int32_t*>(counter.base());
  for (long i = 0; i < n; ++i) {
    port::NamedMutexLock lock(mutex);
    if (!lock.owns()) return fail(port::lockResultText(lock.result()));
    int32_t v = *value;
    // Widen the window between read and write, so that the count would
    // come out short if the lock let both processes in.
    for (volatile int spin = 0; spin < 50;) spin = spin + 1;
    *value = v + 1;
  }
  say("done");
  return 0;
}

int openMutex(const std::string& name) {
  waitForEof(3);
  port::NamedMutex mutex;
  bool initialised = false;
  port::Status s = port::NamedMutex::open(name, &mutex, &initialised);
  if (!s.ok()) return fail(s.message());
  {
    port::NamedMutexLock lock(mutex);
    if (!lock.owns()) return fail(port::lockResultText(lock.result()));
  }
  say(initialised ? "init=1" : "init=0");
  return 0;
}

int mapRegion(const std::string& name, size_t size, bool barrier, int delayMs) {
  if (barrier) waitForEof(3);
  port::SharedMapping mapping;
  bool mustFormat = false;
  port::Status s = port::mapSharedRegion(name, size, &mapping, &mustFormat);
  if (!s.ok()) return fail(s.message());
  if (mustFormat) {
    say("formatting");
    std::memset(mapping.base(), kPattern, size / 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    std::memset(mapping.base() + size / 2, kPattern, size - size / 2);
    s = mapping.publishFormatted();
    if (!s.ok()) return fail(s.message());
    say("format=1");
  } else {
    bool intact = true;
    for (size_t i = 0; i < size && intact; ++i) intact = mapping.base()[i] == kPattern;
    say(intact ? "format=0 intact=1" : "format=0 intact=0");
  }
  waitForEof(STDIN_FILENO);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "hold" && argc == 3) return hold(argv[2]);
  if (mode == "count" && argc == 5) return count(argv[2], argv[3], std::atol(argv[4]));
  if (mode == "open" && argc == 3) return openMutex(argv[2]);
  if (mode == "map" && argc == 6) {
    return mapRegion(argv[2], std::strtoul(argv[3], nullptr, 10), std::atoi(argv[4]) != 0,
                     std::atoi(argv[5]));
  }
  return fail("usage: lock_child hold|count|open|map ...");
}
