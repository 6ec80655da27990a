// Saving many clips at once: imports of bookmark files.
//
// The clips go through ClipWriter, the save path of wdClipSave, so every
// secured value is encrypted as always; what differs is the transaction.
// A commit waits for the disk, so one per clip made 10,000 saves take
// seconds; one per call makes the disk wait once for thousands of clips.
#include <string>

#include "region/diagnostics.h"
#include "region/zu_gid.h"
#include "region/zu_time.h"
#include "store/clip_writer.h"
#include "store/clipstore.h"
#include "store/keyword.h"
#include "store/secured_text.h"
#include "store/store_state.h"

namespace {

// Seconds as ZuTime (32 bits); an out-of-range time is taken as now.
ZuTime timeOrNow(int64_t seconds, ZuTime now) {
  if (seconds < 0 || seconds > UINT32_MAX) return now;
  return ZuTime::fromHost(static_cast<uint32_t>(seconds));
}

}  // namespace

int wdClipImport(const WdClipFields* clips, int count, int32_t* outcomes) {
  logMessage("\n\n\nClipstore::wdClipImport, count(%d)", count);
  if (!storeUnlocked()) return -1;
  if (clips == nullptr || count <= 0) return 0;
  ClipStoreState& store = clipStore();
  StoreTransaction transaction(store.data);
  ClipWriter writer;
  ZuTime now = ZuTime::now();
  int added = 0;
  for (int i = 0; i < count; ++i) {
    const WdClipFields& in = clips[i];
    int32_t outcome = kWdImportRefused;
    if (in.url != nullptr && in.url[0] != '\0' && in.keyword != nullptr) {
      TavPage page;
      page.isUrl = in.url;
      page.iidGlobal = ZuGid::fromText(page.isUrl);
      TavClip clip;
      clip.isKeyword = escapeKeyword(in.keyword).c_str();
      if (writer.hasClip(page.iidGlobal, clip.isKeyword)) {
        outcome = kWdImportDuplicate;
      } else {
        page.isOrg = in.org;
        page.isSite = in.site;
        page.isIcon = in.icon;
        page.isTitle = in.title;
        clip.iiPoint = in.point;
        clip.isReview = in.review;
        clip.itModified = timeOrNow(in.clipTime, now);
        page.itModified = in.pageTime < 0 ? clip.itModified : timeOrNow(in.pageTime, now);
        int number = in.clip > 0 && !writer.numberTaken(in.clip) ? in.clip : 0;
        writer.save(page, clip, number);
        outcome = kWdImportAdded;
        ++added;
      }
    }
    if (outcomes != nullptr) outcomes[i] = outcome;
  }
  transaction.commit();
  logMessage("\nClipstore::wdClipImport, added(%d)", added);
  return added;
}
