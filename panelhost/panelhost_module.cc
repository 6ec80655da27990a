// libPanelhost.so: the panel host as a shared library. Its exports are the
// wb* functions and panelhost of panelhost.h; everything else, including its
// copies of the command bridge and the shared region library, stays private
// to the module. The platform runtime (libTavPlatform.so) and the clip store
// (libClipstore.so, bound by name on the first panel thread) are shared.
#include "panelhost/panelhost.h"
