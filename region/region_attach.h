// Attaching a module to the shared region.
//
// The first module of a process that starts calls attachRegion(nullptr,
// nullptr): it makes the process's ZuMem, maps (or creates and formats) the
// region "Panelhost.dll" and makes the record lock of slot 0. Modules started
// by it (the store, the panel host) are handed that ZuMem and record lock and
// adopt them, so a process has one ZuMem and one record lock.
//
// Mapping layout and lifetime: region_layout.h, port/shared_memory.h.
// A mapping or lock that cannot be obtained (a planted object of the wrong
// size, mode, owner or type under one of the names, for example) ends the
// process from attachRegion with a message on standard error and exit
// status 1; tryAttachRegion answers it as an error instead.
#pragma once

#include <cstdint>

#include "port/status.h"
#include "region/named_sync.h"
#include "region/zu_mem.h"

inline constexpr char kRegionName[] = "Panelhost.dll";
inline constexpr char kRegionLockName[] = "Clipstore.dll";

// Per-module start (see above). Does nothing when the module already has an
// attached ZuMem.
void attachRegion(ZuMem* mem = nullptr, ZuNamedSync* sync = nullptr);
// attachRegion(nullptr, nullptr) for a caller that reports failures itself
// (tav): the error names the object and what is wrong with it. After an
// error nothing is attached and the module works on process-heap buffers.
port::Status tryAttachRegion();
// Lowers the module count of this module's ZuMem; nothing is unmapped.
void detachRegion();
// The record lock this module uses (nullptr before attachRegion).
ZuNamedSync* zuRecordLock();

// What happened when a lock was last recovered from a dead owner in this
// process: the region's pages were checked, and a damaged page is taken out
// of allocation. For tests and diagnostics.
struct RecoveryReport {
  int recoveries = 0;
  int damagedPages = 0;
};
RecoveryReport lastRecoveryReport();
