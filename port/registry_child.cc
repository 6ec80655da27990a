// Helper program for the multi-process registry tests: one concurrent writer.
//
//   registry_child <writer index> <values> <key path>
//
// Waits until standard input reaches end of file (the parent's start signal,
// so all writers begin together), then writes <values> values of its own,
// "w<index>_<j>" = "<index>:<j>", and after each one the value "shared" (in a
// case that varies with j) = "<index>:<j>", all under HKCU <key path>. Uses
// the instance root from $TAVEXT_ROOT. Exits 0 when every write succeeded.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "port/registry.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: registry_child <index> <values> <key path>\n");
    return 2;
  }
  int index = std::atoi(argv[1]);
  int count = std::atoi(argv[2]);
  char buffer[16];
  while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  static const char* const kSharedNames[] = {"shared", "SHARED", "Shared"};
  for (int j = 0; j < count; ++j) {
    port::RegKey key;
    port::Status s = port::RegKey::create(port::RegRoot::kCurrentUser, argv[3], &key);
    std::string value = std::to_string(index) + ":" + std::to_string(j);
    if (s.ok()) s = key.writeString("w" + std::to_string(index) + "_" + std::to_string(j), value);
    if (s.ok()) s = key.writeString(kSharedNames[j % 3], value);
    if (!s.ok()) {
      std::fprintf(stderr, "writer %d: %s\n", index, s.message().c_str());
      return 1;
    }
  }
  return 0;
}
