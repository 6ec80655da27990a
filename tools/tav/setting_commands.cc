/*
 * Reads or writes one setting and turns the outcome into an exit status. An empty name is refused
 * before any settings call, and a failure prints one line on stderr and nothing on stdout.
 */
#include "tools/tav/setting_commands.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "region/settings.h"
#include "tools/tav/exit_codes.h"
#include "tools/tav/table_output.h"

namespace {

int failWith(int code, const std::string& message) {
  std::fprintf(stderr, "tav: %s\n", message.c_str());
  return code;
}

}  // namespace

int settingGet(const std::string& name, bool json) {
  if (name.empty()) return failWith(tav::kExitUsage, "the setting name must not be empty");
  std::string value;
  port::Status status = readSetting(name.c_str(), &value);
  if (!status.ok()) {
    return failWith(tav::kExitStartup, "cannot read the setting " + name + ": " + status.message());
  }
  if (json) {
    printJson(stdout, nlohmann::json{{"name", name}, {"value", value}});
  } else {
    // Written by length, so the value's bytes go out unaltered, even a NUL, followed by one
    // newline.
    std::fwrite(value.data(), 1, value.size(), stdout);
    std::fputc('\n', stdout);
  }
  return tav::kExitOk;
}

int settingSet(const std::string& name, const std::string& value, bool json) {
  if (name.empty()) return failWith(tav::kExitUsage, "the setting name must not be empty");
  // Checked before writing, so a refused value is a usage error and writeSetting is not called; a
  // failure of the write itself gives kExitStartup.
  port::Status allowed = checkSettingValue(name.c_str(), value);
  if (!allowed.ok()) return failWith(tav::kExitUsage, allowed.message());
  port::Status status = writeSetting(name.c_str(), value);
  if (!status.ok()) {
    return failWith(tav::kExitStartup,
                    "cannot write the setting " + name + ": " + status.message());
  }
  if (json) printJson(stdout, nlohmann::json{{"name", name}, {"value", value}});
  return tav::kExitOk;
}
