// ZuUrl: a page address split into protocol, site, port, path and parameters.
//
//   offset field     contents after parse
//   0      Protocol  text before the first colon
//   12     Site      host name alone: no user information ("TOKEN@"), no
//                    fragment; an IPv6 host keeps its brackets ("[::1]")
//   24     Port      port text, empty when there is none
//   36     Path      path behind the host, without its leading separators
//   48     Url       not set by parse
//   60     Param     text after the first run of question marks
#pragma once

#include "region/zu_str.h"

struct ZuUrl {
  ZuStr Protocol;
  ZuStr Site;
  ZuStr Port;
  ZuStr Path;
  ZuStr Url;
  ZuStr Param;

  ZuUrl() = default;
  explicit ZuUrl(const ZuStr& address) { parse(address); }

  void parse(const ZuStr& address);
  ZuStr site() const { return Site; }
};
static_assert(sizeof(ZuUrl) == 72);

// "\nZuUrl::show, szProtocol(%s), ..." (diagnostic log).
void showZuUrl(const ZuUrl& url);
