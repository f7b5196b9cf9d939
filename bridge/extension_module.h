// SPDX-License-Identifier: Apache-2.0
// One extension library: loaded with dlopen, its entry points checked and
// GetExtensionVersion answered before any request reaches it.
#pragma once

#include <memory>
#include <string>

#include "abi/isapi_abi.h"

namespace qxbridge {

class ExtensionModule {
public:
    // Loads library and calls GetExtensionVersion once. Throws
    // std::runtime_error with the loader's or the extension's reason when
    // the library does not load, lacks an entry point or refuses.
    explicit ExtensionModule(const std::string& library);
    ExtensionModule(ExtensionModule&&) noexcept = default;
    ExtensionModule& operator=(ExtensionModule&&) noexcept = default;
    ~ExtensionModule();

    PFN_HTTPEXTENSIONPROC Proc() const { return proc_; }

    // Calls the exported TerminateExtension, if any, once; later calls and
    // the destructor do nothing more than unload.
    void Terminate();

    const std::string& Library() const { return library_; }
    const std::string& Description() const { return description_; }

private:
    struct Unloader {
        void operator()(void* handle) const;
    };
    std::string library_;
    std::string description_;
    std::unique_ptr<void, Unloader> handle_;
    PFN_HTTPEXTENSIONPROC proc_ = nullptr;
    PFN_TERMINATEEXTENSION terminate_ = nullptr;
};

}  // namespace qxbridge
