// What distinguishes the hosts of the command dispatcher, and the parts of
// the outside world that tests replace (clock, program start).
//
//   point                               panel host      Firefox component
//   agent base (wdBrowserInit, session)  10000           20000
//   agent class of ZuGlobal fields        0               1
//   "wdAppendSearch"                      silent          logs its texts first
//   "wdAppendSearch2"                     rendezvous      always pending
//   "wdTextSet" marks ACTIVE of class     0               1
//   "wdBrowserActivate"                   unknown         sets ACTIVE[1]
//
// Set once at host start-up, before the first command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct BridgeHost {
  int agentBase = 10000;
  // Seconds since 1970; nullptr = the system clock.
  int32_t (*now)() = nullptr;
  // Starts a program without waiting; nullptr = port::spawnDetached.
  int (*spawn)(const std::string& program, const std::vector<std::string>& argv) = nullptr;

  bool firefox() const { return agentBase == 20000; }
  int agentClass() const { return agentBase / 10000 - 1; }
  int32_t currentTime() const;
  int startProgram(const std::string& program, const std::vector<std::string>& argv) const;
};

// This module's host settings.
BridgeHost& bridgeHost();
