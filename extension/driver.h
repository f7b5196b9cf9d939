// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "abi/isapi_abi.h"

namespace qxl {

// One request from start to clean-up; always HSE_STATUS_SUCCESS.
DWORD HandleRequest(EXTENSION_CONTROL_BLOCK* ecb);

}  // namespace qxl
