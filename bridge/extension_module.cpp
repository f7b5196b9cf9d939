// SPDX-License-Identifier: Apache-2.0
#include "bridge/extension_module.h"

#include <dlfcn.h>

#include <cstring>
#include <stdexcept>

namespace qxbridge {
namespace {

// dlsym returns an object pointer; entry points are function pointers.
template <typename Fn>
Fn Symbol(void* handle, const char* name) {
    // A missing symbol comes back as null, which the constructor tests for the two required entry
    // points.
    void* address = dlsym(handle, name);
    Fn fn;
    static_assert(sizeof fn == sizeof address);
    // Copying the bytes avoids a direct cast between object and function pointers; the assertion
    // above ensures that both have the same size.
    std::memcpy(&fn, &address, sizeof fn);
    return fn;
}

}  // namespace

void ExtensionModule::Unloader::operator()(void* handle) const { dlclose(handle); }

// handle_ is a complete member before any check runs, so each throw after a successful dlopen also
// unloads the library.
ExtensionModule::ExtensionModule(const std::string& library) : library_(library) {
    // RTLD_LOCAL: two extensions may define the same names without clashing.
    handle_.reset(dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!handle_) {
        // dlerror clears its message when read, so it is called once and the result kept.
        const char* why = dlerror();
        throw std::runtime_error(why != nullptr ? why : "dlopen failed");
    }

    const auto getVersion = Symbol<PFN_GETEXTENSIONVERSION>(handle_.get(), "GetExtensionVersion");
    proc_ = Symbol<PFN_HTTPEXTENSIONPROC>(handle_.get(), "HttpExtensionProc");
    terminate_ = Symbol<PFN_TERMINATEEXTENSION>(handle_.get(), "TerminateExtension");
    if (getVersion == nullptr) throw std::runtime_error("it does not export GetExtensionVersion");
    if (proc_ == nullptr) throw std::runtime_error("it does not export HttpExtensionProc");

    HSE_VERSION_INFO info{};
    if (!getVersion(&info)) throw std::runtime_error("GetExtensionVersion returned FALSE");
    // The extension filled this array and may have left out the NUL that the assignment below
    // relies on.
    info.lpszExtensionDesc[HSE_MAX_EXT_DLL_NAME_LEN - 1] = '\0';
    description_ = info.lpszExtensionDesc;
    // The major version is in the high 16 bits and the minor in the low: 0x00030001 reads as 3.1.
    // A newer minor version alone is not refused.
    const DWORD major = info.dwExtensionVersion >> 16;
    if (major > HSE_VERSION_MAJOR)
        throw std::runtime_error("it asks for interface version " + std::to_string(major) + "." +
                                 std::to_string(info.dwExtensionVersion & 0xFFFF) +
                                 ", this host speaks 2.0");
}

ExtensionModule::~ExtensionModule() = default;

void ExtensionModule::Terminate() {
    // The destructor does not make this call, so an owner that wants the extension told must call
    // Terminate before destroying the module.
    if (terminate_ != nullptr) terminate_(HSE_TERM_MUST_UNLOAD);
    terminate_ = nullptr;
}

}  // namespace qxbridge
