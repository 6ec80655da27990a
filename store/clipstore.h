// The clip store's exported operations (libClipstore.so).
//
// Every export is a C-linkage function with default visibility; callers in
// other modules bind them by name (dlsym) into their store entry table.
// Text arguments are narrow NUL-terminated texts (nullptr = absent); "out"
// arguments are the caller's ZuStr, appended to or replaced as each
// operation says. Database errors raise CppSQLite3Exception out of the
// operation, with every lock released. A locked store (no data key) is not
// an error: reads return nothing and writes are skipped. A store that has
// lost its data key (key rows gone or damaged while it holds encrypted
// values) is: every read and write of its data raises the lost-key error,
// and no new key is ever made over old values. A secured value that cannot
// be decrypted reads as the field kUnreadableField in result texts
// (unreadable_value.h) and is never written back.
#pragma once

#include <cstdint>

#include "region/zu_str.h"

class ZuMem;
class ZuNamedSync;

#define CLIPSTORE_EXPORT extern "C" __attribute__((visibility("default")))

// Files and start (store_files.cc).
CLIPSTORE_EXPORT int wdInit(ZuMem* region, ZuNamedSync* lock);
CLIPSTORE_EXPORT void wdClear();

// Password and login (login.cc).
CLIPSTORE_EXPORT int wdLogin(const char* password, int mode);
// 1 when the key rows hold a password, 0 when not (password_change.cc).
CLIPSTORE_EXPORT int wdPassState();
// Sets (current empty on a store without one), changes, or removes (fresh
// empty) the password in one transaction. 1 when done (this process is
// unlocked, and the region's shared login follows the new password); 0 when
// the current password is wrong, and then nothing changes.
CLIPSTORE_EXPORT int wdPassChange(const char* current, const char* fresh);

// Clip editing (clip_editing.cc).
CLIPSTORE_EXPORT int wdClipSave(int aiBrowserId, const char* org, const char* site,
                                const char* url, const char* icon, const char* title,
                                const char* keyword, int point, const char* review);
CLIPSTORE_EXPORT void wdClipModify(int aiBrowserId, int aiClip, int aiPoint, const char* szReview);
CLIPSTORE_EXPORT int wdClipDelete(int aiBrowserId, int aiClip);
CLIPSTORE_EXPORT int wdReviewLoad(int aiBrowserId, int aiAuto, ZuStr& out);
CLIPSTORE_EXPORT int wdPageClipLoad(int aiBrowserId, const char* szUrl, ZuStr& out);

// Moving many clips in and out (clip_import.cc, clip_export.cc).
//
// One clip with its page's values, as wdClipImport takes them and
// wdClipExport hands them out. Texts are narrow NUL-terminated texts
// (nullptr reads as empty); the keyword is as typed, not in its stored form.
struct WdClipFields {
  const char* org = nullptr;
  const char* site = nullptr;
  const char* url = nullptr;
  const char* icon = nullptr;
  const char* title = nullptr;
  const char* keyword = nullptr;
  int32_t point = 0;
  const char* review = nullptr;
  int64_t clipTime = -1;  // TavClip.itModified in seconds since 1970; below 0: now
  int64_t pageTime = -1;  // TavPage.itModified of a new page; below 0: the clip's time
  // Import: the number the clip should have, kept when no clip has it (0:
  // the next free one). Export: the clip's number.
  int32_t clip = 0;
  // Export: secured values of the clip and its page that could not be
  // decrypted (they are handed out empty).
  int32_t unreadable = 0;
};

enum WdImportOutcome : int32_t {
  kWdImportAdded = 1,
  kWdImportDuplicate = 2,  // a clip on this address has this keyword already
  kWdImportRefused = 3,    // no address, or no keyword (nullptr)
};

// Saves `count` clips through the save path of wdClipSave, all in one
// transaction: after a crash the store holds all of them or none. A clip
// whose address and keyword a stored clip (or an earlier one of the same
// call) has already is not added. Each clip's outcome goes to outcomes[i]
// when outcomes is not nullptr. Returns the number added; -1 on a locked
// store, which writes nothing.
CLIPSTORE_EXPORT int wdClipImport(const WdClipFields* clips, int count, int32_t* outcomes);
// Hands every clip with its page's values to `visit`, in clip-number order,
// from one read transaction (a consistent picture while others write). A
// visit that returns non-zero stops the walk. The texts live until visit
// returns. Returns the number of clips handed out; -1 on a locked store.
CLIPSTORE_EXPORT int wdClipExport(int (*visit)(void* user, const WdClipFields* clip), void* user);

// Clip lists (clip_lists.cc).
CLIPSTORE_EXPORT int wdClipLoad(int aiBrowserId, const char* szKeyword, const char* szBase,
                                const char* szOrg, const char* szStart, const char* szEnd,
                                int aiSort, ZuStr& out);
CLIPSTORE_EXPORT int wdLoadNext(int aiBrowserId, ZuStr& out);
CLIPSTORE_EXPORT int wdLoadClear(int aiBrowserId);
CLIPSTORE_EXPORT int wdScheduleLoad(int aiBrowserId, const char* szArrInt, ZuStr& out);

// Browser records, configuration values, path strings, cached files.
CLIPSTORE_EXPORT int wdBrowserInit(int aiAgent, const char* szFullUrl);
CLIPSTORE_EXPORT int wdBrowserClear(int aiBrowserId);
CLIPSTORE_EXPORT void wdConfigGet(const char* path, ZuStr& out);
CLIPSTORE_EXPORT void wdConfigSet(const char* path, const char* value);
CLIPSTORE_EXPORT void wdSearchGet(const char* path, ZuStr& out);
// wdCacheGet lets go of the record lock for the whole transfer, also when
// its caller holds it (cache_download.h).
CLIPSTORE_EXPORT void wdCacheGet(const char* url, const char* target, ZuStr& out);
