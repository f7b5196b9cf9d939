// SPDX-License-Identifier: Apache-2.0
#include "common/extension_types.h"

#include <gtest/gtest.h>

namespace qxl {
namespace {

// Checks how TypesIn picks file types from a configured list: each starts at a dot and ends before
// the next dot or separator.
TEST(ExtensionTypes, AListNamesEachTypeWhateverStandsBetween) {
    using Types = std::vector<std::string>;
    // Text before the first dot is dropped, so "exe.com" gives only .com, and a dot with nothing
    // after it gives no type.
    struct Case {
        const char* list;
        Types types;
    } cases[] = {
        {".EXE .COM", {".EXE", ".COM"}},       {".EXE.COM", {".EXE", ".COM"}},
        {".EXE|.COM", {".EXE", ".COM"}},       {".gif,.jpg;.png\t.bmp", {".gif", ".jpg", ".png", ".bmp"}},
        {".TAR.GZ", {".TAR", ".GZ"}},          {".my_type .x-y", {".my_type", ".x-y"}},
        {"EXE", {}},                           {". .. ...", {}},
        {"exe.com", {".com"}},                 {".gz.", {".gz"}},
        {"", {}},                              {"..exe", {".exe"}},
    };
    for (const Case& c : cases) EXPECT_EQ(TypesIn(c.list), c.types) << c.list;
}

}  // namespace
}  // namespace qxl
