// Process-local handles: 32-bit names for pointers that a shared record has
// to carry but that only the process which made them may use.
//
// A record in the region has room for a 32-bit value where the original
// platform stored a pointer (ZuBrowser::PSTMT, the pending query of a browser
// window). A 64-bit pointer does not fit, so the record holds a handle from
// this table instead, and only the table of the process (and module) that
// registered the pointer turns it back into one.
//
// Handles are positive int32 values drawn at random (mixed with the process
// id), unique within the table. Another process that reads a handle from a
// shared record and looks it up in its own table almost surely finds nothing
// (a chance of about live handles / 2^31) instead of another object of its
// own; a forked child draws different handles from its parent. Every entry
// carries a kind tag and lookups name the kind they expect, so a handle can
// never come back as an object of another kind.
//
// One table per module (each shared library has its own copy, like the rest
// of the per-module state). All functions are thread-safe: a mutex guards
// the table. The table does not own the objects: whoever registers a pointer
// removes it before destroying the object.
#pragma once

#include <cstdint>

// Kinds of registered objects.
enum class ProcessHandleKind : uint8_t {
  kDbQuery = 1,  // a pending clip-list query of the clip store
  kTest = 200,   // for tests
};

// Registers p (not nullptr) and returns its new handle (> 0); 0 for nullptr.
int32_t processHandleAdd(ProcessHandleKind kind, void* p);
// The pointer registered under handle with that kind; nullptr when the handle
// is 0, unknown here (for example set by another process) or of another kind.
void* processHandleLookup(ProcessHandleKind kind, int32_t handle);
// Removes the entry and returns its pointer; nullptr (and nothing removed)
// when lookup would have answered nullptr.
void* processHandleRemove(ProcessHandleKind kind, int32_t handle);
// Number of live entries (diagnostics and tests).
int32_t processHandleCount();
