/*
 * Turns the key's subkey names into class ids, in the order enumSubkeys gives them; a key that
 * cannot be opened or listed yields an empty list, not an error.
 */
#include "tools/tavbrowser/helper_objects.h"

#include <string>

#include "port/registry.h"

std::vector<platform::Guid> registeredHelperObjects() {
  std::vector<platform::Guid> classes;
  port::RegKey key;
  if (!port::RegKey::open(port::RegRoot::kLocalMachine, kHelperObjectsKey, &key).ok())
    return classes;
  std::vector<std::string> names;
  if (!key.enumSubkeys(&names).ok()) return classes;
  for (const std::string& name : names) {
    platform::Guid id;
    if (platform::Guid::parse(name, &id)) classes.push_back(id);
  }
  return classes;
}
