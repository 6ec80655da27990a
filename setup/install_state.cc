#include "setup/install_state.h"

namespace setup {

std::string refreshedState(const std::string& saved, bool chromiumPresent, bool firefoxPresent) {
  std::string state = saved.empty() ? std::string(kFirstInstallState) : saved;
  while (state.size() < 2) state += '0';
  auto refreshed = [](char c, bool present) { return !present ? '9' : (c == '9' ? '0' : c); };
  state[0] = refreshed(state[0], chromiumPresent);
  state[1] = refreshed(state[1], firefoxPresent);
  return state;
}

InstallRequest requestOfPage(const std::string& requested) {
  InstallRequest request;
  char first = requested.size() > 0 ? requested[0] : '\0';
  char second = requested.size() > 1 ? requested[1] : '\0';
  request.chromium = first == '1' ? SideAction::kAttach : SideAction::kDetach;
  if (second == '1') request.firefox = SideAction::kAttach;
  if (second == '0') request.firefox = SideAction::kDetach;
  return request;
}

const char* stateWord(char c) {
  switch (c) {
    case '1':
      return "attached";
    case '9':
      return "not installed";
    default:
      return "detached";
  }
}

}  // namespace setup
