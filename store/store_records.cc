/*
 * Describes five record types to the element-type registry, giving each a function that resets a
 * record, one that orders two records and one that logs a record. These functions receive untyped
 * pointers, so each is a template instance or lambda that casts to its own record type. The key
 * decides the order: records with iiAuto compare by number, records with iidGlobal by that id.
 * registerStoreRecordTypes ties the pieces together, and everything else is local to the file.
 */
#include "store/store_records.h"

#include "region/builtin_types.h"
#include "region/diagnostics.h"
#include "region/zu_mem.h"

namespace {

template <typename T>
int compareInt(const void* a, const void* b) {
  // Two comparisons are used instead of x - y, whose result would overflow for keys such as
  // -2147483648 and 1.
  int32_t x = static_cast<const T*>(a)->iiAuto, y = static_cast<const T*>(b)->iiAuto;
  return x < y ? -1 : (x > y ? 1 : 0);
}

template <typename T>
int compareGid(const void* a, const void* b) {
  return static_cast<const T*>(a)->iidGlobal.compare(static_cast<const T*>(b)->iidGlobal);
}

// Assigns a default record over the old one, so each field's own assignment runs; p must already
// point to a constructed T, not raw memory.
template <typename T>
void clearRecord(void* p) {
  *static_cast<T*>(p) = T();
}

// Returns a std::string by value; the temporary, and so the c_str() taken from it below, lives
// until the logMessage call has finished.
std::string hexOf(const ZuGid& g) { return g.toHex().str(); }
std::string timeOf(const ZuTime& t) { return t.toText().str(); }

}  // namespace

void registerStoreRecordTypes(ZuMem* mem) {
  mem->registerType(kZuTypeAppConfig,
                    zuTypeOf<AppConfig>(clearRecord<AppConfig>, compareInt<AppConfig>,
                                        [](const void* p) {
                                          auto* r = static_cast<const AppConfig*>(p);
                                          logMessage(
                                              "\nAppConfig::show, iiAuto(%d), iiParent(%d), "
                                              "isName(%s), isVal(%s)",
                                              r->iiAuto, r->iiParent, r->isName.str().c_str(),
                                              r->isVal.str().c_str());
                                        }));
  mem->registerType(kZuTypeWebString,
                    zuTypeOf<WebString>(clearRecord<WebString>, compareGid<WebString>,
                                        [](const void* p) {
                                          auto* r = static_cast<const WebString*>(p);
                                          logMessage(
                                              "\nWebString::show, iidGlobal(%s), itModified(%s), "
                                              "iiCount(%d), isPath(%s), isVal(%s)",
                                              hexOf(r->iidGlobal).c_str(),
                                              timeOf(r->itModified).c_str(), r->iiCount,
                                              r->isPath.str().c_str(), r->isVal.str().c_str());
                                        }));
  mem->registerType(
      kZuTypeTavPage,
      zuTypeOf<TavPage>(clearRecord<TavPage>, compareGid<TavPage>, [](const void* p) {
        auto* r = static_cast<const TavPage*>(p);
        logMessage(
            "\nTavPage::show, iidGlobal(%s), itModified(%s), iiCount(%d), isOrg(%s), isSite(%s), "
            "isUrl(%s), isIcon(%s), isTitle(%s)",
            hexOf(r->iidGlobal).c_str(), timeOf(r->itModified).c_str(), r->iiCount,
            r->isOrg.str().c_str(), r->isSite.str().c_str(), r->isUrl.str().c_str(),
            r->isIcon.str().c_str(), r->isTitle.str().c_str());
      }));
  // Compares by iiAuto; iidPage takes no part, so sorting does not group the clips of one page.
  mem->registerType(
      kZuTypeTavClip,
      zuTypeOf<TavClip>(clearRecord<TavClip>, compareInt<TavClip>, [](const void* p) {
        auto* r = static_cast<const TavClip*>(p);
        logMessage(
            "\nTavClip::show, iiAuto(%d), itModified(%s), iidPage(%s), iidKeyword(%s), "
            "iiPoint(%d), isReview(%s)",
            r->iiAuto, timeOf(r->itModified).c_str(), hexOf(r->iidPage).c_str(),
            r->isKeyword.str().c_str(), r->iiPoint, r->isReview.str().c_str());
      }));
  // Logs the type name alone, so neither the key nor ibData is read.
  mem->registerType(kZuTypeWebObject,
                    zuTypeOf<WebObject>(clearRecord<WebObject>, compareGid<WebObject>,
                                        [](const void*) { logText("\nWebObject::show"); }));
}
