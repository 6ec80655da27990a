// The panel's own script commands ("wbHide" ... "wbBusy"): the second
// handler of a panel page's external object, with the panel's PanelParam as
// its user data. Runs on the panel's thread.
#pragma once

#include "bridge/script_dispatch.h"

namespace panel_host {

ZuStrArray panelScriptDispatch(void* panel, ZuStrArray input);

}  // namespace panel_host
