// SPDX-License-Identifier: Apache-2.0
// The limits a configuration sets on uploads, as JSON for a form page to
// show before anything is sent.
#pragma once

#include <string>

namespace qxl::check {

// {"maxsize":N,"reject":[".exe",...],"accept":[...],"progress_page":B} as
// the extension reads the file: maxsize 0 is no limit, an empty accept list
// admits every type, progress_page tells whether UploadStatus turns the
// progress page on.
std::string LimitsJson(const std::string& configPath);

}  // namespace qxl::check
