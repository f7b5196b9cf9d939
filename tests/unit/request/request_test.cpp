// SPDX-License-Identifier: Apache-2.0
#include "request/request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "kit/body_limits.h"

namespace qxl {
namespace {

using Variables = std::map<std::string, std::string>;

// A server that knows the variables behind ConnID, and nothing else.
BOOL WINAPI ServeVariable(HCONN conn, LPSTR name, LPVOID buffer, LPDWORD size) {
    // ControlBlock stores the address of a Variables map in ConnID, so this cast holds only for
    // blocks built that way.
    const Variables& variables = *static_cast<const Variables*>(conn);
    const auto it = variables.find(name);
    if (it == variables.end()) return FALSE;
    // The size counts the terminating zero. A value that does not fit writes the needed size back
    // and fails without touching the buffer: 3000 characters ask for 3001 bytes. That lets the
    // caller ask again with a larger buffer.
    if (it->second.size() + 1 > *size) {
        *size = DWORD(it->second.size() + 1);
        return FALSE;
    }
    std::memcpy(buffer, it->second.c_str(), it->second.size() + 1);
    return TRUE;
}

// Holds the storage that a control block points into, so it has to outlive both the
// EXTENSION_CONTROL_BLOCK and a Request made from it. A null pointer means the server gave no such
// field, which is not the same as an empty string: a null pathInfo is expected as nullopt, an
// empty one as "". The cases below fill the members by position, so their order matters.
struct Block {
    const char* method = nullptr;
    const char* query = nullptr;
    const char* pathInfo = nullptr;
    DWORD totalBytes = 0;
    std::string readAhead;
    const char* contentType = nullptr;
    Variables variables;
};

// Takes the block by non-const reference because the result keeps pointers to its variables and to
// its readAhead bytes. Copying the block, or changing readAhead afterwards, does not carry over to
// the control block.
EXTENSION_CONTROL_BLOCK ControlBlock(Block& b) {
    EXTENSION_CONTROL_BLOCK ecb{};
    ecb.ConnID = &b.variables;
    ecb.lpszMethod = const_cast<char*>(b.method);
    ecb.lpszQueryString = const_cast<char*>(b.query);
    ecb.lpszPathInfo = const_cast<char*>(b.pathInfo);
    ecb.cbTotalBytes = b.totalBytes;
    // What has been read ahead is counted apart from the whole body: the first case below has 3
    // bytes at hand out of 12.
    ecb.cbAvailable = DWORD(b.readAhead.size());
    ecb.lpbData = reinterpret_cast<LPBYTE>(b.readAhead.data());
    ecb.lpszContentType = const_cast<char*>(b.contentType);
    ecb.GetServerVariable = ServeVariable;
    return ecb;
}

TEST(Request, CopiesWhatTheStagesReadOnce) {
    struct Case {
        const char* name;
        Block block;
        std::string method;
        std::optional<std::string> pathInfo;
        std::string query, contentType;
        std::optional<uint64_t> bodyLength;
    };
    // Stands in cbTotalBytes when the length does not fit there. A DWORD ends at 4294967295, so
    // the 5000000000 of one case can reach the request only through CONTENT_LENGTH.
    const DWORD unknown = qxkit::kUnknownBodyLength;
    // Not const, since ControlBlock needs a block it can take writable pointers from.
    Case cases[] = {
        {"the block's own",
         {"POST", "a=1", "/files/x", 12, "abc", "text/plain", {}},
         "POST",
         "/files/x",
         "a=1",
         "text/plain",
         12},
        {"the server's variables where the block has none",
         {nullptr,
          nullptr,
          nullptr,
          0,
          "",
          nullptr,
          {{"REQUEST_METHOD", "PUT"}, {"CONTENT_TYPE", "multipart/form-data; boundary=b"}}},
         "PUT",
         std::nullopt,
         "",
         "multipart/form-data; boundary=b",
         0},
        {"CONTENT_TYPE before the block's",
         {"POST", "", "", 0, "", "text/plain", {{"CONTENT_TYPE", "application/json"}}},
         "POST",
         "",
         "",
         "application/json",
         0},
        {"a body of 4 GiB or more: CONTENT_LENGTH",
         {"POST", "", nullptr, unknown, "", nullptr, {{"CONTENT_LENGTH", "5000000000"}}},
         "POST",
         std::nullopt,
         "",
         "",
         5000000000},
        {"no length at all",
         {"POST", "", nullptr, unknown, "", nullptr, {}},
         "POST",
         std::nullopt,
         "",
         "",
         std::nullopt},
        {"a CONTENT_LENGTH that is no number",
         {"POST", "", nullptr, unknown, "", nullptr, {{"CONTENT_LENGTH", "-1"}}},
         "POST",
         std::nullopt,
         "",
         "",
         std::nullopt},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXTENSION_CONTROL_BLOCK ecb = ControlBlock(c.block);
        const Request req(&ecb);
        EXPECT_EQ(req.method, c.method);
        EXPECT_EQ(req.pathInfo, c.pathInfo);
        EXPECT_EQ(req.query, c.query);
        EXPECT_EQ(req.contentType, c.contentType);
        // totalBytes is the server's number as it came, the unknown marker included, while
        // bodyLength is the interpreted one and is nullopt where no usable length exists.
        EXPECT_EQ(req.totalBytes, c.block.totalBytes);
        EXPECT_EQ(req.bodyLength, c.bodyLength);
        EXPECT_EQ(req.readAhead, c.block.readAhead);
        // Equal text would also pass for a copy. The same address shows that the request refers to
        // the server's buffer, so a body already read is not duplicated and must stay in place
        // while the request is used.
        EXPECT_EQ(static_cast<const void*>(req.readAhead.data()),
                  static_cast<const void*>(c.block.readAhead.data()));
    }
}

TEST(Request, AsksTheServerForVariables) {
    Block b;
    b.variables = {{"SCRIPT_NAME", "/upload"}, {"HTTP_UPLOAD_METADATA", std::string(3000, 'm')}};
    EXTENSION_CONTROL_BLOCK ecb = ControlBlock(b);
    const Request req(&ecb);
    EXPECT_EQ(req.Variable("SCRIPT_NAME"), "/upload");
    EXPECT_EQ(req.ScriptName(), "/upload");
    // A variable the server does not know is nullopt rather than an empty string; VariableOrMarker
    // turns that into a fixed text.
    EXPECT_EQ(req.Variable("HTTP_X"), std::nullopt);
    EXPECT_EQ(req.VariableOrMarker("HTTP_X"), "[Unavailable]");
    // Longer than a variable's buffer: asked again up to the given width.
    bool tooLong = true;
    EXPECT_EQ(req.Variable("HTTP_UPLOAD_METADATA", 4096, &tooLong), std::string(3000, 'm'));
    // The flag was set to true beforehand, so this also proves that a call which succeeds clears
    // it.
    EXPECT_FALSE(tooLong);
    // The value needs 3001 bytes and the limit is 2000: the answer is nullopt, not a cut-off
    // value, and the flag tells this apart from a variable that is missing.
    EXPECT_EQ(req.Variable("HTTP_UPLOAD_METADATA", 2000, &tooLong), std::nullopt);
    EXPECT_TRUE(tooLong);
    EXPECT_EQ(req.Variable("HTTP_UPLOAD_METADATA"), std::nullopt);

    // Without a server (as the unit tests' requests): nothing, and no call.
    const Request alone(nullptr);
    EXPECT_EQ(alone.method, "");
    EXPECT_EQ(alone.Variable("SCRIPT_NAME"), std::nullopt);
    EXPECT_EQ(alone.Variable("HTTP_UPLOAD_METADATA", 4096, &tooLong), std::nullopt);
    // The flag was still true from the 2000-byte call above, so it is the call without a server
    // that resets it.
    EXPECT_FALSE(tooLong);
}

}  // namespace
}  // namespace qxl
