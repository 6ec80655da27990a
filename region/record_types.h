// Element types of the root record and its lists: ids 29 (ZuThread),
// 30 (ZuBrowser) and 31 (ZuGlobal).
#pragma once

class ZuMem;

// Registers the three ids in mem's type table. An id that already has an
// entry keeps it (the first registration in a process wins), so every module
// may call this on the shared ZuMem. Call before the first record operation,
// at start-up (ZuMem::init and attachRegion do).
void registerRecordTypes(ZuMem* mem);
