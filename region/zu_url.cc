#include "region/zu_url.h"

#include <string>

#include "region/diagnostics.h"
#include "region/zu_str_tok.h"

namespace {

// The host part of an address's first segment ("user:pw@host:8080"): the
// text behind the last "@" (user information such as a token never becomes
// the site) and before a "#" (a fragment glued to the host).
std::string hostAndPort(const ZuStr& segment) {
  std::string text = segment.str();
  size_t fragment = text.find('#');
  if (fragment != std::string::npos) text.resize(fragment);
  size_t at = text.rfind('@');
  if (at != std::string::npos) text.erase(0, at + 1);
  return text;
}

}  // namespace

void ZuUrl::parse(const ZuStr& address) {
  ZuStrTok query(address, "?");
  ZuStr working = query.nextToken();
  Param = query.nextToken();

  ZuStrTok protocol(working, ":");
  Protocol = protocol.nextToken();

  ZuStrTok segments(protocol.rest(), "/\\");
  std::string host = hostAndPort(segments.nextToken());
  // A bracketed IPv6 host ("[::1]:8080") keeps its colons: the port is what
  // follows the closing bracket's colon.
  if (!host.empty() && host.front() == '[') {
    std::string after;
    size_t close = host.find(']');
    if (close != std::string::npos) {
      after = host.substr(close + 1);
      host.resize(close + 1);
    }
    Site = ZuStr(std::string_view(host));
    Port = ZuStrTok(ZuStr(std::string_view(after)), ":").nextToken();
  } else {
    ZuStrTok hostPort(ZuStr(std::string_view(host)), ":");
    Site = hostPort.nextToken();
    Port = hostPort.nextToken();
  }
  Path = segments.rest();
}

void showZuUrl(const ZuUrl& url) {
  std::string f[6] = {url.Protocol.str(), url.Site.str(), url.Port.str(),
                      url.Path.str(),     url.Url.str(),  url.Param.str()};
  logMessage(
      "\nZuUrl::show, szProtocol(%s), szSite(%s), szPort(%s), szPath(%s), szUrl(%s), szParam(%s)",
      f[0].c_str(), f[1].c_str(), f[2].c_str(), f[3].c_str(), f[4].c_str(), f[5].c_str());
}
