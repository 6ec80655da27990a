// The result tests of the COM-shaped calls, used throughout the host.
#pragma once

#include "platform/com_result.h"

namespace panel_host {
using platform::FAILED;
using platform::SUCCEEDED;
}  // namespace panel_host
