// The records through which rows travel between the database files and the
// store: one per table, laid out as the table engine derives it from the
// table's CREATE text, registered as element types 23-27.
//
//   id  record     size  fields (offset)
//   23  AppConfig  32    iiAuto (0), iiParent (4), isName (8), isVal (20)
//   24  WebString  48    iidGlobal (0), itModified (16), iiCount (20), isPath (24), isVal (36)
//   25  TavPage    84    iidGlobal (0), itModified (16), iiCount (20), isOrg (24), isSite (36),
//                        isUrl (48), isIcon (60), isTitle (72)
//   26  TavClip    52    iiAuto (0), itModified (4), iidPage (8), isKeyword (24), iiPoint (36),
//                        isReview (40)
//   27  WebObject  36    iidGlobal (0), itModified (16), iiMark (20), iiType (24), ibData (28)
//
// WebObject's registered record holds ibData as a ZuVar (8 bytes) and is
// never read or written through the engine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "region/zu_gid.h"
#include "region/zu_str.h"
#include "region/zu_time.h"
#include "region/zu_var.h"

class ZuMem;

struct AppConfig {
  int32_t iiAuto = 0;
  int32_t iiParent = 0;
  ZuStr isName;
  ZuStr isVal;
};

struct WebString {
  ZuGid iidGlobal;
  ZuTime itModified;
  int32_t iiCount = 0;
  ZuStr isPath;
  ZuStr isVal;
};

struct TavPage {
  ZuGid iidGlobal;
  ZuTime itModified;
  int32_t iiCount = 0;
  ZuStr isOrg;
  ZuStr isSite;
  ZuStr isUrl;
  ZuStr isIcon;
  ZuStr isTitle;
};

struct TavClip {
  int32_t iiAuto = 0;
  ZuTime itModified;
  ZuGid iidPage;
  ZuStr isKeyword;
  int32_t iiPoint = 0;
  ZuStr isReview;
};

struct WebObject {
  ZuGid iidGlobal;
  ZuTime itModified;
  int32_t iiMark = 0;
  int32_t iiType = 0;
  ZuVar ibData;
};

static_assert(sizeof(AppConfig) == 32 && offsetof(AppConfig, isVal) == 20);
static_assert(sizeof(WebString) == 48 && offsetof(WebString, isPath) == 24);
static_assert(sizeof(TavPage) == 84 && offsetof(TavPage, isOrg) == 24 &&
              offsetof(TavPage, isTitle) == 72);
static_assert(sizeof(TavClip) == 52 && offsetof(TavClip, iidPage) == 8 &&
              offsetof(TavClip, isKeyword) == 24 && offsetof(TavClip, iiPoint) == 36 &&
              offsetof(TavClip, isReview) == 40);
static_assert(sizeof(WebObject) == 36 && offsetof(WebObject, ibData) == 28);

// Registers ids 23-27 (an id whose entry already has a size is left alone).
void registerStoreRecordTypes(ZuMem* mem);
