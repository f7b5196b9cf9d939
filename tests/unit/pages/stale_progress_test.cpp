// SPDX-License-Identifier: Apache-2.0
#include "pages/stale_progress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"
#include "support/test_files.h"

namespace qxl {
namespace {

namespace fs = std::filesystem;

// Only the progress pages of uploads long over go: a page named for a
// numeric address (or "unknown") and unchanged for an hour. A recent page
// may still be watched; any other file of the folder is not the
// extension's, however old.
TEST(StaleProgress, RemovesOnlyOldProgressPages) {
    struct Case {
        const char* name;
        bool old;
        bool removed;
    };
    const Case cases[] = {
        {"z192.0.2.7.html", true, true},      {"z2001:db8::1.html", true, true},
        {"zunknown.html", true, true},        {"z::1.html", true, true},
        {"z192.0.2.8.html", false, false},    {"zindex.html", true, false},
        {"zcafe.html", true, false},          {"z.html", true, false},
        {"z192.0.2.7.htm", true, false},      {"a192.0.2.7.html", true, false},
        {"z192.0.2.7.html.bak", true, false}, {"zexample.com.html", true, false},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        test::WriteFile(dir / c.name, "page");
        if (c.old)
            fs::last_write_time(dir / c.name,
                                fs::file_time_type::clock::now() - std::chrono::minutes(61));
    }
    fs::create_directory(dir / "z192.0.2.9.html");
    fs::last_write_time(dir / "z192.0.2.9.html",
                        fs::file_time_type::clock::now() - std::chrono::hours(2));
    int expected = 0;
    for (const Case& c : cases) expected += c.removed ? 1 : 0;
    EXPECT_EQ(RemoveStaleProgressPages(dir.path()), expected);
    for (const Case& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::is_directory(dir / "z192.0.2.9.html")) << "a folder is no page";
}

}  // namespace
}  // namespace qxl
