// SPDX-License-Identifier: Apache-2.0
// Whether a user may create and rewrite files, judged from the permission
// bits as the kernel would for that user, so that an operator can check for
// the account the server runs as without becoming it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace qxl::readiness {

struct Identity {
    std::string name;
    uid_t uid = 0;
    std::vector<gid_t> groups;  // primary group first
};

// The account of that name with its groups; nullopt when there is none.
std::optional<Identity> IdentityOf(const std::string& user);

// The identity this process runs with.
Identity CurrentIdentity();

// Why who cannot create files in the directory, or nullopt when it can.
// The reason is a sentence part such as "does not exist".
std::optional<std::string> CannotCreateIn(const Identity& who, const std::string& dir);

// Why who cannot rewrite the existing file in place, or nullopt when it can.
std::optional<std::string> CannotRewrite(const Identity& who, const std::string& file);

// Why who cannot append to the file (or create it when it is missing).
std::optional<std::string> CannotAppendTo(const Identity& who, const std::string& file);

// The directory part of a path ("." for a bare name).
std::string ParentOf(const std::string& path);

}  // namespace qxl::readiness
