// The host's messages. A request is
//   {"id": N, "call": [command, p1, ..., p16]}
// with N a whole number and one to seventeen texts (missing parameters are
// empty texts). Its answer is {"id": N, "value": "..."} or {"id": N} when
// the command has no value. A message that is not such a request is
// answered {"error": "..."}, with its id when it had a usable one.
//
// {"id": N, "echo": "text"} is answered {"id": N, "value": "text"} without
// reaching the component: it measures the port itself (bench/).
//
// Pure functions, thread-safe.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

inline constexpr size_t kMaxRequestBytes = 4u << 20;
// Firefox takes at most 1 MiB from a host.
inline constexpr size_t kMaxAnswerBytes = 1u << 20;
inline constexpr size_t kMaxCallTexts = 17;

struct HostRequest {
  nlohmann::json id;                // null when the message had no usable id
  std::vector<std::string> texts;   // 1 to 17 texts, no NUL
  std::optional<std::string> echo;  // an echo request's text
  std::string error;                // non-empty: the message is refused
};

HostRequest parseHostRequest(const std::string& body);

std::string valueAnswer(const nlohmann::json& id, const std::optional<std::string>& value);
std::string errorAnswer(const nlohmann::json& id, const std::string& message);
