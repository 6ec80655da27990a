/*
 * Chooses at each call between an installed hook and the real clock or program start, on one
 * settings object built at first use.
 */
#include "bridge/bridge_host.h"

#include <ctime>

#include "port/detached_process.h"

int32_t BridgeHost::currentTime() const {
  return now ? now() : static_cast<int32_t>(std::time(nullptr));
}

int BridgeHost::startProgram(const std::string& program,
                             const std::vector<std::string>& argv) const {
  return spawn ? spawn(program, argv) : port::spawnDetached(program, argv);
}

BridgeHost& bridgeHost() {
  static BridgeHost host;
  return host;
}
