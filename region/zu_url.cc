#include "region/zu_url.h"

#include "region/diagnostics.h"
#include "region/zu_str_tok.h"

void ZuUrl::parse(const ZuStr& address) {
  ZuStrTok query(address, "?");
  ZuStr working = query.nextToken();
  Param = query.nextToken();

  ZuStrTok protocol(working, ":");
  Protocol = protocol.nextToken();

  ZuStrTok segments(protocol.rest(), "/\\");
  ZuStrTok host(segments.nextToken(), ":");
  Site = host.nextToken();
  Port = host.nextToken();
  Path = segments.rest();
}

void showZuUrl(const ZuUrl& url) {
  std::string f[6] = {url.Protocol.str(), url.Site.str(), url.Port.str(),
                      url.Path.str(),     url.Url.str(),  url.Param.str()};
  logMessage(
      "\nZuUrl::show, szProtocol(%s), szSite(%s), szPort(%s), szPath(%s), szUrl(%s), szParam(%s)",
      f[0].c_str(), f[1].c_str(), f[2].c_str(), f[3].c_str(), f[4].c_str(), f[5].c_str());
}
