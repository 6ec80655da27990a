#include "setup/firefox_attach.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "firefox/host/host_registration_path.h"
#include "port/scoped_fd.h"
#include "region/diagnostics.h"
#include "region/settings.h"
#include "setup/firefox_addon_records.h"
#include "setup/firefox_prefs.h"
#include "setup/firefox_profile.h"
#include "setup/install_paths.h"
#include "setup/native_host_manifest.h"
#include "setup/tree_walk.h"

namespace setup {
namespace {

bool exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// Copies one file, overwriting; the component is optional (an installation
// without the Firefox side still places the extension), so failures are
// only logged.
void copyComponent(const std::string& from, const std::string& folder, const std::string& name) {
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    logMessage("\nFFInstall, cannot make %s", folder.c_str());
    return;
  }
  port::ScopedFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) {
    logMessage("\nFFInstall, no component %s", from.c_str());
    return;
  }
  std::string to = folder + "/" + name;
  ::unlink(to.c_str());
  port::ScopedFd out(
      ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0755));
  if (!out.valid()) {
    logMessage("\nFFInstall, cannot write %s", to.c_str());
    return;
  }
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(in.get(), buffer, sizeof buffer)) > 0) {
    if (::write(out.get(), buffer, static_cast<size_t>(n)) != n) {
      logMessage("\nFFInstall, cannot write %s", to.c_str());
      return;
    }
  }
}

// Removes what attach places in `profile` and for `home`; false with
// *error when some of it stays.
bool removeOurFiles(const std::string& home, const std::string& profile, std::string* error) {
  bool ok = true;
  std::string extension = profile + "/extensions/" + kExtensionId;
  std::string why;
  if (exists(extension) && !deleteTree(extension, &why)) {
    ok = false;
    if (error) *error = "cannot remove " + extension + ": " + why;
  }
  // The extensions folder goes too when it is left empty; Firefox makes it
  // again when it needs one.
  ::rmdir((profile + "/extensions").c_str());
  port::Status prefs = removeExtensionPrefs(profile);
  if (!prefs.ok() && ok) {
    ok = false;
    if (error) *error = prefs.message();
  }
  port::Status manifests = removeHostManifests(home);
  if (!manifests.ok() && ok) {
    ok = false;
    if (error) *error = manifests.message();
  }
  return ok;
}

bool placeOurFiles(const std::string& home, const std::string& profile,
                   const std::string& installDir, std::string* error) {
  std::string source = extensionSource(installDir);
  struct stat info;
  if (::stat(source.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    if (error) *error = "the installation has no extension folder " + source;
    return false;
  }
  std::string extensions = profile + "/extensions";
  if (::mkdir(extensions.c_str(), 0755) != 0 && errno != EEXIST) {
    if (error) *error = "cannot make " + extensions + ": " + strerror(errno);
    return false;
  }
  if (!copyTreeInto(extensions, source, error)) return false;
  std::string extension = extensions + "/" + kExtensionId;
  copyComponent(installDir + "/bin/" + kComponentLibrary, extension + "/components",
                kComponentLibrary);
  port::Status prefs = addExtensionPrefs(profile);
  if (!prefs.ok()) {
    if (error) *error = prefs.message();
    return false;
  }
  port::Status manifests = writeHostManifests(home, installDir, source);
  if (!manifests.ok()) {
    if (error) *error = manifests.message();
    return false;
  }
  return true;
}

}  // namespace

int FFInstall(bool attach, std::string* error) {
  const char* homeVariable = std::getenv("HOME");
  std::string home = homeVariable != nullptr ? homeVariable : "";
  std::string profilesFolder = firefoxProfilesFolder(home, error);
  if (profilesFolder.empty()) return -1;
  std::string profile = firefoxUsedProfile(profilesFolder, error);
  if (profile.empty()) return -1;
  logMessage("\nFFInstall, profile(%s)", profile.c_str());

  ::unlink((profile + "/xpti.dat").c_str());
  ::unlink((profile + "/compreg.dat").c_str());
  ::unlink(xpclink::hostRegistrationFile().c_str());

  // Both directions start from a profile without our files: attaching twice
  // leaves one fresh copy.
  if (!removeOurFiles(home, profile, error)) return -1;
  if (!attach) {
    removeAddonRecords(profile);
    return 0;
  }
  if (placeOurFiles(home, profile, ZuGetWorkingDirectory().str(), error)) return 0;
  // Take back what was placed, so the profile is as before the attach.
  removeOurFiles(home, profile, nullptr);
  return -1;
}

}  // namespace setup
