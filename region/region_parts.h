// What a process's ZuMem holds once the region is attached: the mapping of
// "Panelhost.dll" and the named region lock. Made by ZuMem::init in the module
// that attached the region and kept for the life of the process; every module
// of the process reaches it through the shared ZuMem (each compiles this same
// definition).
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_set>

#include "port/shared_memory.h"
#include "region/named_sync.h"
#include "region/zu_mem.h"

struct ZuMem::RegionParts {
  port::SharedMapping mapping;
  std::unique_ptr<NamedMutexBackend> lock;
  // The browser records whose owner mark this process holds
  // (region/record_owners.h); changed and read under the record lock.
  std::unordered_set<int32_t> ownedRecords;
};
