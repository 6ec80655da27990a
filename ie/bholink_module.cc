// libBholink.so: the helper object as an in-process server. Its exports are
// the server entry points of server_exports.cc (DllMain, DllGetClassObject,
// DllCanUnloadNow, DllRegisterServer, DllUnregisterServer); everything else,
// including its copy of the shared region library, stays private to the
// module. The platform runtime (libTavPlatform.so) is shared.
#include "ie/ext_ie.h"
