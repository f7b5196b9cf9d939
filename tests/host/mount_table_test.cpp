// SPDX-License-Identifier: Apache-2.0
#include "host/mount_table.h"

#include <gtest/gtest.h>

namespace qxhost {
namespace {

// Checks that Find returns the mount with the longest path that covers the request path by whole
// segments, or nullptr if there is none, so /upload/bigger belongs to /upload and not to
// /upload/big.
TEST(MountTable, TheLongestMountAboveThePathWins) {
    MountTable table;
    // Taking the first match in this order would give /upload for /upload/big/1.
    for (const char* path : {"/upload", "/upload/big", "/a/b", "/uploads"}) table.Add(path, nullptr);
    const std::pair<const char*, const char*> cases[] = {
        {"/upload", "/upload"},           {"/upload/", "/upload"},
        {"/upload/x/y", "/upload"},       {"/upload/big", "/upload/big"},
        {"/upload/big/1", "/upload/big"}, {"/upload/bigger", "/upload"},
        {"/uploads/x", "/uploads"},       {"/a/b/c", "/a/b"},
        {"/a", nullptr},                  {"/", nullptr},
        {"/up", nullptr},
    };
    for (const auto& [path, mount] : cases) {
        const Mount* found = table.Find(path);
        if (mount == nullptr) {
            EXPECT_EQ(found, nullptr) << path;
        } else {
            ASSERT_NE(found, nullptr) << path;
            EXPECT_EQ(found->urlPath, mount) << path;
        }
    }
}

}  // namespace
}  // namespace qxhost
