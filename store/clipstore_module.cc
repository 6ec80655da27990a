// libClipstore.so: the clip store as a shared library. Its exports are the
// wd* functions of clipstore.h; everything else, including its copy of the
// shared region library, stays private to the module.
#include "store/clipstore.h"
