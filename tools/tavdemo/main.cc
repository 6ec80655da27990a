// tavdemo: a short tour of the core on the embedded default store.
//
//   tavdemo [ADDRESS...]
//
// Splits each address into its parts and its page id, remembers the last one
// in the settings, and keeps a small table of visited addresses in the
// default data directory, listed back as result text.
#include <cstdio>
#include <memory>
#include <string>

#include "region/builtin_types.h"
#include "region/settings.h"
#include "region/zu_gid.h"
#include "region/zu_time.h"
#include "region/zu_url.h"
#include "store/db_query.h"
#include "store/db_statement.h"
#include "store/db_table.h"
#include "store/secured_text.h"
#include "store/sqlite_exception.h"

namespace {

// The demo keeps its texts readable in the file: nothing here is secured.
class PlainCodec : public SecuredTextCodec {
 public:
  bool keySet() override { return true; }
  std::vector<uint8_t> encrypt(const char* text, int32_t n) override {
    return std::vector<uint8_t>(text, text + n);
  }
  ZuStr decrypt(const uint8_t* bytes, int32_t n) override {
    return ZuStr(reinterpret_cast<const char*>(bytes), n);
  }
};

// A row of DemoVisit, laid out as the table engine lays it out.
struct Visit {
  int32_t iiAuto = 0;
  ZuTime itModified;
  ZuStr isUrl;
  ZuStr isSite;
};
constexpr int kVisitType = 28;  // an id no deliverable uses

void describe(const char* address) {
  ZuUrl url{ZuStr(address)};
  std::printf("%s\n  protocol %s, site %s, port %s, path %s, parameters %s\n  page id %s\n",
              address, url.Protocol.str().c_str(), url.Site.str().c_str(),
              url.Port.str().c_str(), url.Path.str().c_str(), url.Param.str().c_str(),
              ZuGid::fromText(ZuStr(address)).toHex().str().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("TavExt core demo\n\n");
  std::string last = getSetting("DemoLastAddress").str();
  if (!last.empty()) std::printf("last address seen: %s\n\n", last.c_str());

  zuMem()->registerType(kVisitType, zuTypeOf<Visit>(nullptr, nullptr, nullptr));
  PlainCodec codec;
  setSecuredTextCodec(&codec);
  ZuDbfile data;
  std::string path = ZuGetDataDirectory().str() + "/tavdemo.dat";
  try {
    data.open(path.c_str());
    tableCatalog().setDatabases(&data, &data);
    ZuDbtable visits(&data,
                     "create table DemoVisit (iiAuto integer primary key, itModified INTeger, "
                     "isUrl text, isSite varchar[255]);");
    tableCatalog().add(&visits);
    for (int i = 1; i < argc; ++i) {
      describe(argv[i]);
      ZuUrl url{ZuStr(argv[i])};
      Visit visit;
      visit.itModified = ZuTime::now();
      visit.isUrl = argv[i];
      visit.isSite = url.Site;
      ZuDbstmt insert(kVisitType,
                      "insert into DemoVisit (iiAuto, itModified, isUrl, isSite) values (NULL, ?, "
                      "?, ?);");
      insert.execute(&visit, nullptr);
      setSetting("DemoLastAddress", argv[i]);
    }
    ZuDbquery list(
        "select DemoVisit.iiAuto, DemoVisit.isSite, DemoVisit.isUrl from DemoVisit where "
        "DemoVisit.iiAuto>? order by DemoVisit.iiAuto;");
    std::string header = list.execute("0");
    std::printf("\nstored in %s:\n%s,", path.c_str(), header.c_str());
    while (list.hasRow()) std::printf(" %s", list.nextRowText().c_str());
    std::printf("\n");
    tableCatalog().clear();
  } catch (const CppSQLite3Exception& e) {
    std::fprintf(stderr, "tavdemo: %s\n", e.errorMessage());
    return 1;
  }
  return 0;
}
