// Handing out every clip with its page: exports.
//
// One query joins clips and pages in clip-number order; secured columns are
// decrypted by the same codec the table engine reads them with. The walk
// runs in one read transaction, so an export is one consistent picture of
// the store even while other processes save, and never blocks them (WAL).
#include <string>

#include "region/diagnostics.h"
#include "store/clipstore.h"
#include "store/column_codec.h"
#include "store/db_table.h"
#include "store/keyword.h"
#include "store/secured_text.h"
#include "store/sqlite_exception.h"
#include "store/store_state.h"

namespace {

const char* const kClipsWithPages =
    "select TavClip.iiAuto, TavClip.itModified, TavClip.isKeyword, TavClip.iiPoint, "
    "TavClip.isReview, TavPage.itModified, TavPage.isOrg, TavPage.isSite, TavPage.isUrl, "
    "TavPage.isIcon, TavPage.isTitle from TavClip left join TavPage on "
    "TavPage.iidGlobal=TavClip.iidPage order by TavClip.iiAuto;";

// "begin;" now, "commit;" when left: a read transaction that takes no lock
// other writers wait for.
class ReadTransaction {
 public:
  explicit ReadTransaction(ZuDbfile& file) : file_(file) { file_.exec("begin;"); }
  ~ReadTransaction() {
    try {
      file_.exec("commit;");
    } catch (const CppSQLite3Exception&) {
      // A read transaction has nothing to keep; SQLite may have ended it.
    }
  }
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  ZuDbfile& file_;
};

}  // namespace

int wdClipExport(int (*visit)(void* user, const WdClipFields* clip), void* user) {
  logMessage("\n\n\nClipstore::wdClipExport");
  if (!storeUnlocked()) return -1;
  if (visit == nullptr) return 0;
  ClipStoreState& store = clipStore();
  int count = 0;
  ReadTransaction reading(store.data);
  SqlStatement statement = store.data.connection().compile(kClipsWithPages);
  SqlQuery rows = statement.execQuery();
  for (; !rows.eof(); rows.nextRow()) {
    int unreadable = 0;
    auto secured = [&](int column) {
      bool readable = true;
      std::string text = readFieldText(rows, column, kColumnSecured, &readable);
      if (!readable) ++unreadable;
      return text;
    };
    std::string keyword = unescapeKeyword(rows.getText(2));
    std::string review = secured(4);
    std::string org = rows.getText(6);
    std::string site = rows.getText(7);
    std::string url = secured(8);
    std::string icon = secured(9);
    std::string title = secured(10);
    WdClipFields clip;
    clip.clip = rows.getInt(0);
    clip.clipTime = rows.getInt64(1);
    clip.keyword = keyword.c_str();
    clip.point = rows.getInt(3);
    clip.review = review.c_str();
    clip.pageTime = rows.getInt64(5);
    clip.org = org.c_str();
    clip.site = site.c_str();
    clip.url = url.c_str();
    clip.icon = icon.c_str();
    clip.title = title.c_str();
    clip.unreadable = unreadable;
    ++count;
    if (visit(user, &clip) != 0) break;
  }
  logMessage("\nClipstore::wdClipExport, count(%d)", count);
  return count;
}
