// TavExt's own export format: JSON with every field of every clip.
//
//   {"format":"tavext-clips","version":1,"clips":[
//   {"clip":12,"icon":"","keyword":"x y","modified":1700000000,"org":"work/web",
//    "pageModified":1700000000,"points":7,"review":"...","site":"a.example","title":"A",
//    "url":"https://a.example/"},
//   ...
//   ]}
//
// (each clip on one line, its keys in this order). The whole file is one JSON document that any
// JSON tool reads; the line layout lets tav read it back as a stream, one
// clip at a time, so memory stays bounded for any number of clips. A file
// of this format laid out otherwise (by another tool) is read whole, up to
// kMaxWholeBytes. "modified" is the clip's time and "pageModified" its
// page's (seconds since 1970). A value the store could not decrypt is written
// empty (tav export says how many and exits 4).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "tools/tav/imported_clip.h"

struct WdClipFields;

inline constexpr char kClipJsonFormat[] = "tavext-clips";
inline constexpr char kClipJsonHeader[] = "{\"format\":\"tavext-clips\",\"version\":1,\"clips\":[";
inline constexpr char kClipJsonFooter[] = "]}";

// One clip as its line's object.
nlohmann::json clipJsonObject(const WdClipFields& clip);

class ClipJsonReader {
 public:
  static constexpr size_t kMaxLine = size_t{64} << 20;
  static constexpr size_t kMaxWholeBytes = size_t{256} << 20;

  explicit ClipJsonReader(ImportSink& sink) : sink_(sink) {}
  ClipJsonReader(const ClipJsonReader&) = delete;
  ClipJsonReader& operator=(const ClipJsonReader&) = delete;

  // False once the sink asked to stop or the file cannot be ours (*error).
  bool feed(std::string_view bytes, std::string* error);
  bool finish(std::string* error);

 private:
  bool onLine(std::string_view line, std::string* error);
  bool takeObject(const nlohmann::json& object);

  ImportSink& sink_;
  enum class Layout { kUnknown, kLines, kWhole } layout_ = Layout::kUnknown;
  std::string pending_;
  bool ended_ = false;  // the footer line came
  bool stop_ = false;
};
