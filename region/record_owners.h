// Which process owns a browser record, and giving back the records of
// processes that have ended.
//
// A browser record belongs to the process whose wdBrowserInit made it until
// wdBrowserClear removes it. A process that is killed, or ends without
// clearing, would leave its records (and their texts) in the region for as
// long as some other process keeps the region, until the region is full.
//
// The record cannot say which process owns it: its 96-byte layout is shared
// by every deliverable and has no free field, and TID names a thread whose
// id the kernel hands out again (within seconds when pid_max is 32768), so
// neither "does thread TID exist" nor a process id with its start time
// (there is no room for one) is a safe test. Instead the owning process
// holds an owner mark on the record's id: a shared lock on the region
// object (port/shared_memory.h, "Owner marks"), which the kernel drops when
// the process ends, however it ends. A record is orphaned when no live
// process holds its mark; only orphaned records are ever freed, so a record
// of a live process is never freed, whichever of its threads made it.
//
// Orphaned records are freed when a record is made (wdBrowserInit), when the
// browser windows are listed ("wdSessionGet"), and when the record lock is
// recovered from a holder that died.
//
// Cost: a question to the kernel walks every lock on the region object, so
// a sweep asks only about records of other processes, and only once per
// thread id that it finds alive (see freeOrphanedBrowserRecords); this
// process knows its own records without asking.
//
// Locking: the caller holds the record lock (region/named_sync.h); the
// functions need an attached region and do nothing without one.
#pragma once

#include <cstdint>

struct ZuGlobal;

// Marks the record `id` as owned by this process until unmarkRecordOwned or
// the end of the process. False when the mark cannot be taken (the caller
// must then not hand the record out: without a mark it counts as orphaned).
bool markRecordOwned(int32_t id);
// Gives this process's mark of `id` up (nothing when it holds none).
void unmarkRecordOwned(int32_t id);
// True when some live process (this one included) holds the mark of `id`.
bool recordOwned(int32_t id);

// Removes every orphaned record from root->browsers and returns how many it
// removed. Once one record of a thread id has a live owner, the other
// records of that id are kept without asking: at worst a record whose thread
// id was handed out again stays until a later sweep; a record is freed only
// when its own mark is missing. The list is checked first (node ids, links both ways, its end);
// a damaged list is left alone (and logged) rather than made worse. A record
// removed here is not asked for its pending clip list: the query lived in the
// process that ended. lastBROWSER is reset when it names a removed record.
int freeOrphanedBrowserRecords(ZuGlobal* root);
