/*
 * Turns the JSON body of a message into a HostRequest and builds the JSON answers.
 * parseHostRequest() checks the id first, then takes the message as an echo or a call, stopping at
 * the first fault with error set. The id is stored before the later checks, so errorAnswer() can
 * still name the request it refuses.
 */
#include "firefox/host/host_request.h"

HostRequest parseHostRequest(const std::string& body) {
  HostRequest request;
  // No exceptions: a parse failure (invalid UTF-8 included) comes back as a
  // discarded value.
  nlohmann::json message = nlohmann::json::parse(body, nullptr, false);
  if (message.is_discarded()) {
    request.error = "not valid JSON (or not UTF-8)";
    return request;
  }
  if (!message.is_object()) {
    request.error = "expected an object with \"id\" and \"call\"";
    return request;
  }
  auto id = message.find("id");
  if (id != message.end() && (id->is_number_integer() || id->is_number_unsigned())) {
    request.id = *id;
  }
  // A missing id, a text or a fraction such as 1.5 leaves request.id null; 1.0 is refused too,
  // since it parses as a float.
  if (id == message.end() || request.id.is_null()) {
    request.error = "\"id\" must be a whole number";
    return request;
  }
  auto echo = message.find("echo");
  // With both members present the message is a call and echo is ignored.
  if (echo != message.end() && message.find("call") == message.end()) {
    if (!echo->is_string()) {
      request.error = "\"echo\" must be a text";
      return request;
    }
    request.echo = echo->get<std::string>();
    return request;
  }
  auto call = message.find("call");
  if (call == message.end() || !call->is_array() || call->empty() || call->size() > kMaxCallTexts) {
    request.error = "\"call\" must be an array of 1 to 17 texts";
    return request;
  }
  for (const nlohmann::json& text : *call) {
    if (!text.is_string()) {
      request.error = "\"call\" must be an array of 1 to 17 texts";
      // Earlier texts may be stored already; a refused request hands none of them on.
      request.texts.clear();
      return request;
    }
    const std::string& s = text.get_ref<const std::string&>();
    // The commands take NUL-terminated texts: a NUL would silently cut one.
    if (s.find('\0') != std::string::npos) {
      request.error = "texts must not contain NUL characters";
      request.texts.clear();
      return request;
    }
    request.texts.push_back(s);
  }
  if (request.texts[0].empty()) {
    request.error = "the command name is empty";
    request.texts.clear();
  }
  return request;
}

namespace {

std::string dump(const nlohmann::json& j) {
  // A value that is not valid UTF-8 (it should not happen) is mended, never
  // an exception.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string valueAnswer(const nlohmann::json& id, const std::optional<std::string>& value) {
  nlohmann::json answer = {{"id", id}};
  // An empty text still gives "value": ""; only nullopt leaves the member out.
  if (value) answer["value"] = *value;
  return dump(answer);
}

std::string errorAnswer(const nlohmann::json& id, const std::string& message) {
  nlohmann::json answer = {{"error", message}};
  if (!id.is_null()) answer["id"] = id;
  return dump(answer);
}
