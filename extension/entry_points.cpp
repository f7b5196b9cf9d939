// SPDX-License-Identifier: Apache-2.0
// The functions a host calls. Nothing may escape into the host: every
// exception ends as an answered request.
#include <string_view>

#include "abi/isapi_abi.h"
#include "common/background_sweeps.h"
#include "common/deferred_tasks.h"
#include "extension/driver.h"
#include "intake/admission.h"
#include "resumable/takeover.h"

#define QUAXEL_EXPORT __attribute__((visibility("default")))

namespace {
constexpr const char* kDescription = "Quaxel ISAPI Extension Form-Based Upload";
}

extern "C" QUAXEL_EXPORT BOOL WINAPI GetExtensionVersion(HSE_VERSION_INFO* pVer) {
    pVer->dwExtensionVersion = HSE_VERSION;
    const std::size_t n =
        std::string_view(kDescription).copy(pVer->lpszExtensionDesc, HSE_MAX_EXT_DLL_NAME_LEN - 1);
    pVer->lpszExtensionDesc[n] = '\0';
    return TRUE;
}

extern "C" QUAXEL_EXPORT DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* pECB) {
    try {
        return qxl::HandleRequest(pECB);
    } catch (...) {
        // Out of memory or a bug: the request has ended either way, and the
        // host must not unwind through a C interface.
        return HSE_STATUS_SUCCESS;
    }
}

// Before the host unloads the library: progress versions that still wait for
// their time are written now, and the timer thread ends, so that no thread
// runs code that is about to be unmapped. Upload identifiers reserved and
// not used are given back. A sweep under way stops where it is (the next
// sweep goes on from there).
extern "C" QUAXEL_EXPORT BOOL WINAPI TerminateExtension(DWORD /*dwFlags*/) {
    try {
        qxl::StopBackgroundSweeps();
        qxl::StopTakeoverWatch();
        qxl::RunWaitingTasksNow();
        qxl::ReturnUnusedUploadIds();
    } catch (...) {
        // Nothing is left to tell; the host unloads either way.
    }
    return TRUE;
}
