// SPDX-License-Identifier: Apache-2.0
#include "bridge/extension_call.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "bridge/extension_module.h"

namespace qxbridge {
namespace {

// The host side of a call, recorded: the body comes from a string in
// pieces of at most `piece` bytes, and may fail after `failAfter` bytes.
struct RecordingIo : HostIo {
    // The fields from here to unknownLength are set by a test before the call starts; those from
    // offset on are filled in as the call uses the host, and the test reads them afterwards.
    std::string body;
    // One mebibyte is more than any body in these tests, so unless a test lowers it a read is
    // limited by the size asked for and by what is left of the body.
    std::size_t piece = 1 << 20;
    // With npos the failure never comes: offset stays below it, and failAfter - offset is never
    // the smallest term in ReadBody.
    std::size_t failAfter = std::string::npos;
    int failWith = ETIMEDOUT;
    bool zeroWithoutError = false;  // a broken host: 0 bytes and no error
    bool unknownLength = false;     // chunked: 0 bytes and no error at the end

    std::size_t offset = 0;
    int endsSeen = 0;
    std::vector<std::size_t> asked;  // sizes ReadBody was called with
    std::optional<unsigned> status;
    std::string reason;
    std::vector<HeaderField> fields;
    std::optional<std::uint64_t> length;
    std::string written;
    int finishes = 0;
    bool closeAfter = false;
    std::vector<std::string> faults;

    std::error_code ReadBody(void* into, std::size_t size, std::size_t& got) override {
        asked.push_back(size);
        // With a known length the caller must clip its request to the bytes still missing, even
        // when the extension offers a larger buffer. Without a length it cannot know, so the check
        // is off.
        if (offset + size > body.size() && !unknownLength) ADD_FAILURE() << "asked past the body's end";
        // For a body without a length, the first read at the end returns 0 bytes and so tells the
        // end. The caller has to remember that; a second read there fails the test.
        if (unknownLength && offset == body.size() && ++endsSeen > 1) ADD_FAILURE() << "asked past the end";
        got = 0;
        if (zeroWithoutError) return {};
        // Checked before the sizes are compared, because failAfter - offset below is unsigned and
        // would wrap once offset had passed failAfter. got is already 0 here, so a failed read
        // reports no bytes.
        if (offset >= failAfter) return std::error_code(failWith, std::generic_category());
        // Bytes before the failure point are still delivered: with a body of 200, failAfter 60 and
        // a request for 200, this read gives 60 and the next one returns the error. At the end of
        // a body without a length the third term is 0, which gives 0 bytes and no error.
        got = std::min({size, piece, body.size() - offset, failAfter - offset});
        std::memcpy(into, body.data() + offset, got);
        offset += got;
        return {};
    }
    bool SendHeader(unsigned s, std::string_view r, const std::vector<HeaderField>& f,
                    std::optional<std::uint64_t> l) override {
        if (status) ADD_FAILURE() << "header sent twice";
        status = s;
        reason = r;
        fields = f;
        length = l;
        return true;
    }
    bool WriteBody(std::string_view bytes) override {
        // A write before the header or after the finish is refused, so body text showing up in
        // written also proves that a header went out first.
        if (!status || finishes > 0) return false;
        written += bytes;
        return true;
    }
    bool FinishBody() override {
        // Counted rather than flagged, so a test can tell one finish from two.
        ++finishes;
        return status.has_value();
    }
    void CloseAfterAnswer() override { closeAfter = true; }
    void Fault(std::string_view what) override { faults.emplace_back(what); }

    // Compares names exactly, case included, and returns the first match. The marker for a missing
    // field keeps it apart from a field that is there with an empty value.
    std::string Field(std::string_view name) const {
        for (const auto& f : fields)
            if (f.name == name) return f.value;
        return "(absent)";
    }
};

// The extension under test: each test sets what HttpExtensionProc does.
std::function<DWORD(EXTENSION_CONTROL_BLOCK*)> gExtension;
// ExtensionCall is given a plain function, which a capturing lambda cannot be, so this one
// forwards. gExtension is looked up when the call runs, so tests may build the call first and set
// the lambda later. Many lambdas capture a test's locals by reference, so a test that calls Run
// must set its own.
DWORD WINAPI Proc(EXTENSION_CONTROL_BLOCK* ecb) { return gExtension(ecb); }

// The URL is the script name followed by the path info, "/upload" and "/x", which the variable
// tests rely on. No headers are set; a test adds those it needs.
RequestInfo PostOf(std::uint64_t length) {
    RequestInfo info;
    info.method = "POST";
    info.url = "/upload/x";
    info.scriptName = "/upload";
    info.pathInfo = "/x";
    info.contentLength = length;
    return info;
}

// Sends a response header the way an extension does: status in the buffer,
// header text in the data-type argument.
BOOL SendHeader(EXTENSION_CONTROL_BLOCK* ecb, const char* status, std::string header) {
    // header is taken by value because the interface wants a writable pointer; the copy lives
    // until the request returns. Its length travels in size, so the text needs no terminating NUL.
    DWORD size = DWORD(header.size());
    return ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER,
                                      const_cast<char*>(status), &size,
                                      reinterpret_cast<LPDWORD>(header.data()));
}

BOOL Write(EXTENSION_CONTROL_BLOCK* ecb, std::string text, DWORD flags = 0) {
    // n carries the byte count in. The text is a copy for the same reason as in SendHeader, and it
    // is gone when Write returns, so the call may not keep a pointer to it.
    DWORD n = DWORD(text.size());
    return ecb->WriteClient(ecb->ConnID, text.data(), &n, flags);
}

TEST(ServerVariables, ValuesAndWithheldHeaders) {
    RequestInfo info = PostOf(12);
    info.query = "a=1&b";
    info.documentRoot = "/srv/site/";
    // The headers cover three rules. Credentials and cookies are missing from the HTTP_ names and
    // from ALL_HTTP, and are found under CREDENTIAL_HTTP_ names. A name spelled with underscores
    // is found under neither, since it would map to the same variable as its spelling with
    // hyphens. Repeated fields are joined for HTTP_X_THING as "one, two" but keep a line each in
    // ALL_HTTP.
    info.headers = {{"Host", "Example.org:8080"},   {"Authorization", "Basic c2VjcmV0"},
                    {"Cookie", "session=1"},        {"proxy-authorization", "x"},
                    {"X_Forwarded_For", "6.6.6.6"}, {"X-Thing", "one"},
                    {"x-thing", "two"},             {"Content-Type", "text/plain"}};
    info.clientAddress = "10.0.0.7";
    info.clientPort = 40000;
    info.localAddress = "127.0.0.1";
    info.localPort = 8080;
    info.contentType = "text/plain";
    info.serverSoftware = "quaxel-test/1";
    info.requestId = "r-42";
    info.remoteUser = "anna";
    info.authType = "Basic";
    const ServerVariables vars(info);

    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"SCRIPT_NAME", "/upload"},         {"path_info", "/x"},
        {"CREDENTIAL_HTTP_COOKIE", "session=1"}, {"CREDENTIAL_HTTP_AUTHORIZATION", "Basic c2VjcmV0"},
        {"credential_http_proxy_authorization", "x"}, {"CREDENTIAL_HTTP_X_FORWARDED_FOR", std::nullopt},
        {"PATH_TRANSLATED", "/srv/site/x"}, {"QUERY_STRING", "a=1&b"},
        {"REQUEST_METHOD", "POST"},         {"CONTENT_LENGTH", "12"},
        {"CONTENT_TYPE", "text/plain"},     {"REMOTE_ADDR", "10.0.0.7"},
        {"REMOTE_HOST", "10.0.0.7"},        {"REMOTE_PORT", "40000"},
        {"LOCAL_ADDR", "127.0.0.1"},        {"SERVER_NAME", "Example.org"},
        {"SERVER_PORT", "8080"},            {"SERVER_PORT_SECURE", "0"},
        {"HTTPS", "off"},                   {"SERVER_PROTOCOL", "HTTP/1.1"},
        {"SERVER_SOFTWARE", "quaxel-test/1"}, {"GATEWAY_INTERFACE", "CGI/1.1"},
        {"URL", "/upload/x"},               {"REQUEST_ID", "r-42"},
        {"REMOTE_USER", "anna"},            {"auth_user", "anna"},
        {"AUTH_TYPE", "Basic"},
        {"HTTP_X_THING", "one, two"},       {"HTTP_HOST", "Example.org:8080"},
        {"HTTP_AUTHORIZATION", std::nullopt}, {"HTTP_COOKIE", std::nullopt},
        {"HTTP_PROXY_AUTHORIZATION", std::nullopt},
        {"HTTP_X_FORWARDED_FOR", std::nullopt}, {"AUTH_PASSWORD", std::nullopt},
        {"NO_SUCH_THING", std::nullopt},
        {"ALL_HTTP", "HTTP_HOST:Example.org:8080\nHTTP_X_THING:one\nHTTP_X_THING:two\n"
                     "HTTP_CONTENT_TYPE:text/plain\n"},
    };
    // The comparison is between optionals, so std::nullopt demands that the variable does not
    // exist; an empty value would fail. The mixed-case names in the table check that lookup
    // ignores case.
    for (const auto& [name, value] : cases) EXPECT_EQ(vars.Find(name), value) << name;
}

TEST(ServerVariables, FallbacksWhenTheHostGivesLess) {
    RequestInfo info = PostOf(0);
    // Without path info there is nothing to translate, so PATH_TRANSLATED is absent too, although
    // a document root is set.
    info.pathInfo.clear();
    info.documentRoot = "/srv";
    info.localAddress = "::1";
    // The space makes this no usable host name, so SERVER_NAME falls back to the local address
    // instead of repeating the field.
    info.headers = {{"Host", "bad host!"}};
    EXPECT_EQ(ServerVariables(info).Find("PATH_INFO"), std::nullopt);
    EXPECT_EQ(ServerVariables(info).Find("PATH_TRANSLATED"), std::nullopt);
    EXPECT_EQ(ServerVariables(info).Find("SERVER_NAME"), "::1");
    EXPECT_EQ(ServerVariables(info).Find("REQUEST_ID"), std::nullopt);
    // Nobody signed in: the variables are there, and empty.
    for (const char* name : {"REMOTE_USER", "AUTH_USER", "AUTH_TYPE"})
        EXPECT_EQ(ServerVariables(info).Find(name), "") << name;
    info.serverName = "www.example.org";  // a host with its own server name wins
    EXPECT_EQ(ServerVariables(info).Find("SERVER_NAME"), "www.example.org");
    info.pathInfo = "/p";
    // The opposite gap from the one above: a path but no document root also leaves PATH_TRANSLATED
    // absent, so it takes both.
    info.documentRoot.clear();
    EXPECT_EQ(ServerVariables(info).Find("PATH_TRANSLATED"), std::nullopt);
}

TEST(ServerVariables, HostFieldNames) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"example.org", "example.org"}, {"example.org:80", "example.org"},
        {"[::1]:8080", "[::1]"},        {"[::1", std::nullopt},
        {":80", std::nullopt},          {"a b", std::nullopt},
        {"evil\".org", std::nullopt},   {"10.0.0.1", "10.0.0.1"},
    };
    // The port is cut off while the brackets of an IPv6 address stay. An unclosed bracket, an
    // empty host, a space or a quote gives no name at all, not a repaired one.
    for (const auto& [field, name] : cases) EXPECT_EQ(HostOfField(field), name) << field;
}

TEST(ExtensionCall, GetServerVariableFillsOnlyWhatFits) {
    RecordingIo io;
    RequestInfo info = PostOf(0);
    ExtensionCall call(&Proc, info, io);
    gExtension = [](EXTENSION_CONTROL_BLOCK* ecb) {
        char buffer[16];
        // The filler shows any byte written where none should be: the first byte after a refused
        // call, and the ninth after a value of exactly 8 bytes.
        std::memset(buffer, '#', sizeof buffer);
        char name[] = "SCRIPT_NAME";  // "/upload" and its NUL: 8 bytes
        // One byte short. The call must fail without writing part of the value, and put the needed
        // size, NUL included, in size so that the extension can retry with 8.
        DWORD size = 7;
        errno = 0;
        EXPECT_FALSE(ecb->GetServerVariable(ecb->ConnID, name, buffer, &size));
        EXPECT_EQ(errno, ENOBUFS);
        EXPECT_EQ(size, 8u);
        EXPECT_EQ(buffer[0], '#');
        size = 8;
        EXPECT_TRUE(ecb->GetServerVariable(ecb->ConnID, name, buffer, &size));
        EXPECT_STREQ(buffer, "/upload");
        EXPECT_EQ(buffer[8], '#');
        // A null buffer of size 0 is the way to ask for the length alone: it fails like a short
        // buffer and still reports 8.
        size = 0;
        EXPECT_FALSE(ecb->GetServerVariable(ecb->ConnID, name, nullptr, &size));
        EXPECT_EQ(size, 8u);
        char unknown[] = "NOPE";
        size = sizeof buffer;
        EXPECT_FALSE(ecb->GetServerVariable(ecb->ConnID, unknown, buffer, &size));
        // errno tells the two refusals apart: ENOENT means that no buffer would help, ENOBUFS that
        // a larger one would.
        EXPECT_EQ(errno, ENOENT);
        EXPECT_FALSE(ecb->GetServerVariable(ecb->ConnID, name, buffer, nullptr));
        EXPECT_EQ(errno, EINVAL);
        return DWORD(HSE_STATUS_SUCCESS);
    };
    call.Run();
}

TEST(ExtensionCall, ReadAheadThenReadClientDeliverTheWholeBody) {
    RecordingIo io;
    for (int i = 0; i < 300; ++i) io.body += char('a' + i % 26);
    // At 7 bytes a read, the 100 bytes read ahead take at least 15 reads, so ReadAhead has to loop
    // until it has them; one short read must not be taken for the body's end.
    io.piece = 7;  // the host hands out little at a time
    const RequestInfo info = PostOf(io.body.size());
    ExtensionCall call(&Proc, info, io);
    // ReadAhead returns an error code, so false means that it worked.
    ASSERT_FALSE(call.ReadAhead(100));
    std::string seen;
    gExtension = [&](EXTENSION_CONTROL_BLOCK* ecb) {
        EXPECT_EQ(ecb->cbTotalBytes, 300u);
        EXPECT_EQ(ecb->cbAvailable, 100u);
        seen.assign(reinterpret_cast<char*>(ecb->lpbData), ecb->cbAvailable);
        char buffer[64];
        for (;;) {
            DWORD size = sizeof buffer;
            EXPECT_TRUE(ecb->ReadClient(ecb->ConnID, buffer, &size));
            // TRUE with 0 bytes is the end of the body. The remaining 200 bytes must have come by
            // then, in order, for seen to match.
            if (size == 0) break;
            seen.append(buffer, size);
        }
        return DWORD(HSE_STATUS_SUCCESS);
    };
    call.Run();
    EXPECT_EQ(seen, io.body);
    EXPECT_EQ(call.BodyRemaining(), 0u);
}

TEST(ExtensionCall, ABodyWithoutALengthIsReadToItsEndOrToldItsLengthWhenItCameAhead) {
    // The sizes sit around the read-ahead of 100: an empty body, one that ends inside it, one that
    // fills it exactly and one that goes beyond. At exactly 100 there is no room left for the read
    // that would find the end, so the length stays unknown although every byte has arrived.
    for (const std::size_t size : {std::size_t(0), std::size_t(60), std::size_t(100), std::size_t(300)}) {
        SCOPED_TRACE(size);
        RecordingIo io;
        io.unknownLength = true;
        io.piece = 7;
        for (std::size_t i = 0; i < size; ++i) io.body += char('a' + i % 26);
        RequestInfo info = PostOf(0);
        info.lengthUnknown = true;
        info.headers = {{"Transfer-Encoding", "chunked"}};
        ExtensionCall call(&Proc, info, io);
        ASSERT_FALSE(call.ReadAhead(100));
        // The read-ahead found the end only when it had room to look past the body.
        const bool known = size < 100;
        std::string seen;
        gExtension = [&](EXTENSION_CONTROL_BLOCK* ecb) {
            // A length that is not known is told as 0xFFFFFFFF, so an extension cannot take
            // cbTotalBytes for a count without checking for that value.
            EXPECT_EQ(ecb->cbTotalBytes, known ? DWORD(size) : 0xFFFFFFFFu);
            EXPECT_EQ(ecb->cbAvailable, std::min<std::size_t>(size, 100));
            char value[32];
            DWORD length = sizeof value;
            // The extension sees one framing or the other. Once the whole body came ahead,
            // CONTENT_LENGTH is there and the transfer encoding is hidden; otherwise the length is
            // absent and HTTP_TRANSFER_ENCODING is found.
            EXPECT_EQ(ecb->GetServerVariable(ecb->ConnID, const_cast<char*>("CONTENT_LENGTH"), value, &length),
                      known ? TRUE : FALSE);
            if (known) EXPECT_EQ(std::string(value), std::to_string(size));
            length = sizeof value;
            EXPECT_EQ(ecb->GetServerVariable(ecb->ConnID, const_cast<char*>("HTTP_TRANSFER_ENCODING"), value,
                                             &length),
                      known ? FALSE : TRUE);
            seen.assign(reinterpret_cast<char*>(ecb->lpbData), ecb->cbAvailable);
            char buffer[64];
            for (int reads = 0; reads < 2;) {  // the end, and once more after it
                DWORD n = sizeof buffer;
                // The second read at the end must again give TRUE and 0 bytes without going back
                // to the host, where RecordingIo would report it.
                EXPECT_TRUE(ecb->ReadClient(ecb->ConnID, buffer, &n));
                if (n == 0) ++reads;
                seen.append(buffer, n);
            }
            return DWORD(HSE_STATUS_SUCCESS);
        };
        call.Run();
        EXPECT_EQ(seen, io.body);
        EXPECT_EQ(call.BodyRemaining(), 0u);
        EXPECT_TRUE(io.faults.empty());
    }
}

TEST(ExtensionCall, ReadClientFailuresAreFinalAndReported) {
    struct Case {
        const char* name;
        std::size_t failAfter;
        int failWith;
        bool zeroWithoutError;
        int expectedErrno;
    };
    const Case cases[] = {
        {"stalled client", 60, ETIMEDOUT, false, ETIMEDOUT},
        {"closed client", 60, ECONNRESET, false, ECONNRESET},
        {"host that returns nothing", 0, 0, true, EIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingIo io;
        io.body = std::string(200, 'x');
        io.failAfter = c.failAfter;
        io.failWith = c.failWith;
        io.zeroWithoutError = c.zeroWithoutError;
        const RequestInfo info = PostOf(200);
        ExtensionCall call(&Proc, info, io);
        gExtension = [&](EXTENSION_CONTROL_BLOCK* ecb) {
            // Larger than the body of 200, so ReadClient must clip what it asks of the host to the
            // bytes that are missing.
            char buffer[1000];
            DWORD total = 0;
            for (;;) {
                DWORD size = sizeof buffer;
                errno = 0;
                if (!ecb->ReadClient(ecb->ConnID, buffer, &size)) {
                    EXPECT_EQ(errno, c.expectedErrno);
                    EXPECT_EQ(size, 0u);
                    break;
                }
                EXPECT_GT(size, 0u) << "TRUE with 0 bytes while the body is incomplete";
                if (size == 0) break;
                total += size;
            }
            // What arrived before the failure still reaches the extension: 60 bytes for a client
            // that stalls or closes, none for the host that returns nothing.
            EXPECT_EQ(total, c.zeroWithoutError ? 0u : c.failAfter);
            // The number of host reads so far. The retry below must fail with the same errno and
            // leave this count alone, which shows that the failure is remembered and not met
            // again.
            const std::size_t calls = io.asked.size();
            DWORD size = sizeof buffer;
            EXPECT_FALSE(ecb->ReadClient(ecb->ConnID, buffer, &size));
            EXPECT_EQ(errno, c.expectedErrno);
            EXPECT_EQ(io.asked.size(), calls) << "a failed body is not read again";
            return DWORD(HSE_STATUS_SUCCESS);
        };
        call.Run();
        // One fault, although ReadClient failed twice. Its text counts what is missing: 200 - 60 =
        // 140 of 200, or 200 of 200 when nothing came.
        ASSERT_EQ(io.faults.size(), 1u);
        EXPECT_NE(io.faults[0].find("body read failed with " +
                                    std::to_string(200 - (c.zeroWithoutError ? 0 : c.failAfter)) +
                                    " of 200 bytes missing"),
                  std::string::npos)
            << io.faults[0];
    }
}

TEST(ExtensionCall, ReadAheadReportsTheFailureWithoutCallingTheExtension) {
    RecordingIo io;
    io.body = std::string(500, 'b');
    io.failAfter = 120;
    const RequestInfo info = PostOf(500);
    ExtensionCall call(&Proc, info, io);
    // The host fails after 120 of the 300 bytes asked for. The error is returned and no header is
    // sent, so the answer to the client is still the caller's to choose.
    EXPECT_EQ(call.ReadAhead(300), std::errc::timed_out);
    EXPECT_FALSE(io.status.has_value());
}

TEST(ExtensionCall, ReadAheadTakenFromTheHostIsCutToTheBody) {
    RecordingIo io;
    const RequestInfo info = PostOf(4);
    ExtensionCall call(&Proc, info, io);
    // The host may have read beyond this body. With a content length of 4 the last four bytes are
    // not part of it, and the extension must not see them.
    call.TakeReadAhead({'a', 'b', 'c', 'd', 'N', 'E', 'X', 'T'});
    gExtension = [](EXTENSION_CONTROL_BLOCK* ecb) {
        EXPECT_EQ(std::string(reinterpret_cast<char*>(ecb->lpbData), ecb->cbAvailable), "abcd");
        char buffer[8];
        DWORD size = sizeof buffer;
        EXPECT_TRUE(ecb->ReadClient(ecb->ConnID, buffer, &size));
        EXPECT_EQ(size, 0u);
        return DWORD(HSE_STATUS_SUCCESS);
    };
    call.Run();
    // The read-ahead already held the whole body, so even the ReadClient that reports the end asks
    // nothing of the host.
    EXPECT_TRUE(io.asked.empty());
}

TEST(ExtensionCall, TheAnswerIsCompletedAfterTheExtensionReturns) {
    struct Case {
        const char* name;
        std::function<DWORD(EXTENSION_CONTROL_BLOCK*)> extension;
        unsigned status;
        std::string body;
        bool closeAfter;
        std::size_t faults;
    };
    const Case cases[] = {
        {"sends nothing", [](auto*) { return DWORD(HSE_STATUS_SUCCESS); }, 200, "", false, 0},
        {"keep-conn success", [](auto*) { return DWORD(HSE_STATUS_SUCCESS_AND_KEEP_CONN); }, 200, "",
         false, 0},
        {"error before any header", [](auto*) { return DWORD(HSE_STATUS_ERROR); }, 500,
         "Internal Server Error\n", true, 0},
        {"error after its own header",
         [](EXTENSION_CONTROL_BLOCK* ecb) {
             // Once this header is out the error can no longer become a 500: the 201 and the text
             // "half" stand, and closing the connection is what is left to mark the failure.
             SendHeader(ecb, "201 Made", "Content-Type: text/plain\r\n\r\n");
             Write(ecb, "half");
             return DWORD(HSE_STATUS_ERROR);
         },
         201, "half", true, 0},
        {"pending, ended by a thread of its own",
         [](EXTENSION_CONTROL_BLOCK* ecb) {
             // The thread uses ecb after the proc has returned, so Run must not return until
             // DONE_WITH_SESSION: the call and the io are locals of the loop below, which checks
             // them right after Run. A null status there counts as success, and the connection
             // stays open.
             std::thread([ecb] {
                 Write(ecb, "later");
                 ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_DONE_WITH_SESSION, nullptr, nullptr, nullptr);
             }).detach();
             return DWORD(HSE_STATUS_PENDING);
         },
         200, "later", false, 0},
        {"exception", [](auto*) -> DWORD { throw std::runtime_error("boom"); }, 500,
         "Internal Server Error\n", true, 1},
        {"body without a header",
         [](EXTENSION_CONTROL_BLOCK* ecb) {
             // RecordingIo refuses a body without a header, so the call has to send a 200 of its
             // own before these bytes.
             Write(ecb, "plain");
             return DWORD(HSE_STATUS_SUCCESS);
         },
         200, "plain", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingIo io;
        const RequestInfo info = PostOf(0);
        ExtensionCall call(&Proc, info, io);
        gExtension = c.extension;
        call.Run();
        // An assertion that stops the test, because the next line reads the optional.
        ASSERT_TRUE(io.status.has_value());
        EXPECT_EQ(*io.status, c.status);
        EXPECT_EQ(io.written, c.body);
        EXPECT_EQ(io.closeAfter, c.closeAfter);
        EXPECT_EQ(io.faults.size(), c.faults);
        EXPECT_EQ(io.finishes, 1);
    }
}

TEST(ExtensionCall, ResponseHeaderFromTheExtension) {
    struct Case {
        const char* status;
        std::string header;
        unsigned code;
        std::string reason;
        std::optional<std::uint64_t> length;
        std::size_t faults;
    };
    const Case cases[] = {
        {"404 Not Here", "Content-Type: text/html\r\n\r\n", 404, "Not Here", std::nullopt, 0},
        {nullptr, "Content-Length: 5\r\nConnection: keep-alive\r\nX-A: 1\r\n\r\n", 200, "", 5, 0},
        {"302", "Location: /x\r\n", 302, "", std::nullopt, 0},
        {"abc", "", 500, "", std::nullopt, 1},
        {"200 OK", "no colon here\r\nX-B:\t2 \r\n\r\n", 200, "OK", std::nullopt, 1},
        {"200 OK", "Content-Length: 1e3\r\n\r\n", 200, "OK", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        RecordingIo io;
        const RequestInfo info = PostOf(0);
        ExtensionCall call(&Proc, info, io);
        gExtension = [&](EXTENSION_CONTROL_BLOCK* ecb) {
            // Accepted even when the text is faulty. A status that does not start with a number
            // becomes 500, and a line without a colon is skipped, with one fault for either. A
            // Content-Length that is not a plain number, such as 1e3, is dropped without a fault.
            EXPECT_TRUE(SendHeader(ecb, c.status, c.header));
            errno = 0;
            // The first header stands, whatever it was; a second one is refused and must not reach
            // the host, which would report it.
            EXPECT_FALSE(SendHeader(ecb, "200 OK", ""));
            EXPECT_EQ(errno, EALREADY);
            return DWORD(HSE_STATUS_SUCCESS);
        };
        call.Run();
        EXPECT_EQ(io.status, c.code);
        EXPECT_EQ(io.reason, c.reason);
        // A usable Content-Length is handed to the host as a number and not as a field:
        // "Content-Length: 5" gives a length of 5 and no field of that name.
        EXPECT_EQ(io.length, c.length);
        EXPECT_EQ(io.faults.size(), c.faults);
        EXPECT_EQ(io.Field("Connection"), "(absent)");
        EXPECT_EQ(io.Field("Content-Length"), "(absent)") << "the framing is the host's";
    }
}

TEST(ExtensionCall, HeaderTextAfterTheBlankLineIsBody) {
    RecordingIo io;
    const RequestInfo info = PostOf(0);
    ExtensionCall call(&Proc, info, io);
    gExtension = [](EXTENSION_CONTROL_BLOCK* ecb) {
        // The lone CR does not end the line. It stays in the value, encoded as %0D, so it cannot
        // split the field in the answer. What follows the blank line goes out as the first bytes
        // of the body.
        SendHeader(ecb, "200 OK", "X-Evil: a\rb\r\n\r\n<html>");
        return DWORD(HSE_STATUS_SUCCESS);
    };
    call.Run();
    EXPECT_EQ(io.Field("X-Evil"), "a%0Db");
    EXPECT_EQ(io.written, "<html>");
}

TEST(ExtensionCall, RedirectEncodesTheLocationAndEndsTheAnswer) {
    RecordingIo io;
    const RequestInfo info = PostOf(0);
    ExtensionCall call(&Proc, info, io);
    gExtension = [](EXTENSION_CONTROL_BLOCK* ecb) {
        // Characters that would end the field are encoded, so the Set-Cookie text stays inside the
        // Location value. The NUL before "tail" is kept as %00, while the one closing the array,
        // also counted in size, is dropped.
        char url[] = "http://x/a b\r\nSet-Cookie: y\0tail";
        DWORD size = sizeof url;  // counts the final NUL, as some extensions do
        EXPECT_TRUE(ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_URL_REDIRECT_RESP, url,
                                               &size, nullptr));
        errno = 0;
        // A redirect is a whole answer with a length of 0, so later body text has nowhere to go:
        // EPIPE for a write, EALREADY for a second redirect.
        EXPECT_FALSE(Write(ecb, "late"));
        EXPECT_EQ(errno, EPIPE);
        EXPECT_FALSE(ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_URL_REDIRECT_RESP, url,
                                                &size, nullptr));
        EXPECT_EQ(errno, EALREADY);
        return DWORD(HSE_STATUS_SUCCESS);
    };
    call.Run();
    EXPECT_EQ(io.status, 302u);
    EXPECT_EQ(io.length, 0u);
    EXPECT_EQ(io.Field("Location"), "http://x/a%20b%0D%0ASet-Cookie:%20y%00tail");
    EXPECT_EQ(io.written, "");
    EXPECT_EQ(io.finishes, 1);
}

TEST(ExtensionCall, UnsupportedRequestsAndWritesAreRefused) {
    RecordingIo io;
    const RequestInfo info = PostOf(0);
    ExtensionCall call(&Proc, info, io);
    gExtension = [](EXTENSION_CONTROL_BLOCK* ecb) {
        errno = 0;
        EXPECT_FALSE(Write(ecb, "async", HSE_IO_ASYNC));
        EXPECT_EQ(errno, EOPNOTSUPP);
        EXPECT_FALSE(ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_URL, nullptr, nullptr, nullptr));
        EXPECT_EQ(errno, EOPNOTSUPP);
        EXPECT_TRUE(ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_DONE_WITH_SESSION, nullptr,
                                               nullptr, nullptr));
        EXPECT_FALSE(ecb->ReadClient(ecb->ConnID, nullptr, nullptr));
        EXPECT_EQ(errno, EINVAL);
        // Written straight into the control block, as extensions do. snprintf cuts the text to the
        // buffer and adds the NUL, so LogData has to give back one character less than
        // HSE_LOG_BUFFER_LEN.
        std::snprintf(ecb->lpszLogData, HSE_LOG_BUFFER_LEN, "%s", std::string(200, 'L').c_str());
        return DWORD(HSE_STATUS_SUCCESS);
    };
    call.Run();
    EXPECT_EQ(io.status, 200u);
    EXPECT_EQ(call.LogData(), std::string(HSE_LOG_BUFFER_LEN - 1, 'L'));
}

// An extension that reads its body with HSE_REQ_ASYNC_READ_CLIENT, chunk
// bytes at a time, answers "<bytes read>:<body>" from its completion and
// ends its session; what the calls returned is kept for the test.
struct AsyncReader {
    EXTENSION_CONTROL_BLOCK* ecb = nullptr;
    // The target of the outstanding read. It is sized once in Start and must not be resized or
    // destroyed before the completion has run.
    std::vector<char> buffer;
    std::string got;
    std::vector<DWORD> errors;  // dwError of each failed completion
    int depth = 0, deepest = 0;  // completions nested in one another
    std::thread::id completionThread;
    bool ended = false;

    static VOID WINAPI Completion(EXTENSION_CONTROL_BLOCK* ecb, PVOID context, DWORD bytes, DWORD error) {
        auto* self = static_cast<AsyncReader*>(context);
        self->completionThread = std::this_thread::get_id();
        // Counted on entry and given back at the very end, after the next Read. If that read
        // completed inside its own request, the nested completion would push deepest to 2.
        self->deepest = std::max(self->deepest, ++self->depth);
        if (error != 0) self->errors.push_back(error);
        self->got.append(self->buffer.data(), bytes);
        // Three ways to end: a failure, a read of 0 bytes, or all the bytes announced. Without a
        // length cbTotalBytes is 0xFFFFFFFF, which these bodies never reach, so there the 0-byte
        // read ends it.
        if (error != 0 || bytes == 0 || self->got.size() >= ecb->cbTotalBytes)
            self->End();
        else
            EXPECT_TRUE(self->Read());
        --self->depth;
    }
    BOOL Read() {
        // size and flags are gone when Read returns, so the call must have taken their values by
        // then; the buffer is a member because it has to last longer.
        DWORD size = DWORD(buffer.size());
        DWORD flags = HSE_IO_ASYNC;
        return ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_ASYNC_READ_CLIENT, buffer.data(), &size, &flags);
    }
    void End() {
        EXPECT_TRUE(Write(ecb, std::to_string(got.size()) + ":" + got));
        // Set before the session is given up. After DONE_WITH_SESSION a host with its own loop may
        // let the test destroy the call, so End does not touch ecb again.
        ended = true;
        DWORD status = HSE_STATUS_SUCCESS_AND_KEEP_CONN;
        EXPECT_TRUE(ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_DONE_WITH_SESSION, &status, nullptr, nullptr));
    }
    DWORD Start(EXTENSION_CONTROL_BLOCK* e, std::size_t chunk) {
        ecb = e;
        buffer.resize(chunk);
        // The bytes read ahead are not delivered by a read, so got starts with them; the
        // comparison with cbTotalBytes in Completion needs the whole count.
        got.assign(reinterpret_cast<char*>(ecb->lpbData), ecb->cbAvailable);
        // The completion must be registered before the first Read, which is refused with EINVAL
        // otherwise. The function goes in the buffer argument and its context, this reader, in the
        // data-type argument.
        EXPECT_TRUE(ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_IO_COMPLETION,
                                               reinterpret_cast<void*>(&Completion),
                                               reinterpret_cast<LPDWORD>(this), nullptr));
        EXPECT_TRUE(Read());
        return HSE_STATUS_PENDING;
    }
};

TEST(ExtensionCall, AsynchronousReadsOnAHostThatReadsOnlyOnTheCallsThread) {
    // Served by Run on the call's thread, one read after another: never a
    // completion inside a completion, however many reads the body takes.
    struct Case {
        std::size_t length, readAhead, piece, chunk, failAfter;
        bool unknownLength;
    };
    const Case cases[] = {
        {100000, 0, 7000, 4096, std::string::npos, false},  // many reads
        {10, 10, 4, 4, std::string::npos, false},           // all read ahead: one read of 0 bytes
        {5000, 100, 333, 1000, std::string::npos, true},    // without a length, to its 0-byte end
        {5000, 0, 1000, 1000, 3000, false},                 // the client fails mid-body
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << c.length << " fail " << c.failAfter);
        RecordingIo io;
        std::string body(c.length, '\0');
        // Steps of 7 through 26 letters visit each letter before repeating (a, h, o, v, c and on),
        // so a piece lost or delivered twice shows up in the comparison.
        for (std::size_t i = 0; i < body.size(); ++i) body[i] = char('a' + i * 7 % 26);
        // The host keeps only what was not read ahead: for 5000 bytes with 100 ahead, its own body
        // is the last 4900.
        io.body = body.substr(c.readAhead);
        io.piece = c.piece;
        io.unknownLength = c.unknownLength;
        io.failAfter = c.failAfter;
        io.failWith = ECONNRESET;
        RequestInfo info = PostOf(c.length);
        info.lengthUnknown = c.unknownLength;
        ExtensionCall call(&Proc, info, io);
        call.TakeReadAhead(std::vector<unsigned char>(body.begin(), body.begin() + long(c.readAhead)));
        AsyncReader reader;
        gExtension = [&](EXTENSION_CONTROL_BLOCK* ecb) { return reader.Start(ecb, c.chunk); };
        EXPECT_TRUE(call.Run());
        EXPECT_TRUE(reader.ended);
        EXPECT_EQ(reader.deepest, 1);
        EXPECT_EQ(reader.completionThread, std::this_thread::get_id());
        EXPECT_EQ(io.finishes, 1);
        EXPECT_FALSE(io.closeAfter);
        if (c.failAfter == std::string::npos) {
            EXPECT_EQ(io.written, std::to_string(body.size()) + ":" + body);
            EXPECT_TRUE(reader.errors.empty());
        } else {
            EXPECT_EQ(reader.errors, std::vector<DWORD>{ECONNRESET});
            // Three pieces of 1000 arrive before the host fails. The completion gets the errno
            // value as its error, and the extension can still answer with what it has.
            EXPECT_EQ(io.written.substr(0, 5), "3000:");
            EXPECT_EQ(io.faults.size(), 1u);
        }
    }
}

TEST(ExtensionCall, AsynchronousRequestsOutOfTurnAreRefused) {
    RecordingIo io;
    io.body = "abcdef";
    ExtensionCall call(&Proc, PostOf(6), io);
    AsyncReader reader;
    gExtension = [&](EXTENSION_CONTROL_BLOCK* ecb) {
        char buffer[4];
        DWORD size = sizeof buffer;
        DWORD flags = HSE_IO_ASYNC;
        errno = 0;
        // No completion to tell the bytes to.
        EXPECT_FALSE(ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_ASYNC_READ_CLIENT, buffer, &size, &flags));
        EXPECT_EQ(errno, EINVAL);
        // Registers the completion and leaves one read outstanding. On this host it waits until
        // the proc has returned, so the requests below are sure to meet it.
        reader.Start(ecb, 2);
        // One read at a time; no end while one is outstanding.
        EXPECT_FALSE(ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_ASYNC_READ_CLIENT, buffer, &size, &flags));
        EXPECT_EQ(errno, EBUSY);
        EXPECT_FALSE(ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_DONE_WITH_SESSION, nullptr, nullptr, nullptr));
        EXPECT_EQ(errno, EBUSY);
        flags = HSE_IO_SYNC;  // this request is asynchronous only
        EXPECT_FALSE(ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_ASYNC_READ_CLIENT, buffer, &size, &flags));
        EXPECT_EQ(errno, EINVAL);
        return DWORD(HSE_STATUS_PENDING);
    };
    EXPECT_TRUE(call.Run());
    // The refused requests did not disturb the read: the body still comes whole, two bytes at a
    // time in three completions.
    EXPECT_EQ(io.written, "6:abcdef");
    EXPECT_EQ(io.status, 200u);

    // An extension that returns with a read outstanding: its completion is
    // not delivered, and the answer completes.
    RecordingIo late;
    late.body = "xyz";
    ExtensionCall lateCall(&Proc, PostOf(3), late);
    AsyncReader forgetful;
    gExtension = [&](EXTENSION_CONTROL_BLOCK* ecb) {
        forgetful.Start(ecb, 8);
        // SUCCESS ends the session at once, unlike the PENDING that Start returned and this lambda
        // ignores.
        return DWORD(HSE_STATUS_SUCCESS);
    };
    // (This host serves reads only after PENDING, so the read never ran.)
    EXPECT_TRUE(lateCall.Run());
    EXPECT_FALSE(forgetful.ended);
    EXPECT_EQ(late.finishes, 1);
}

TEST(ExtensionCall, ASessionThatEndsInsideHttpExtensionProc) {
    // DONE_WITH_SESSION before the proc returns PENDING: the call ends when it returns.
    RecordingIo io;
    ExtensionCall call(&Proc, PostOf(0), io);
    gExtension = [](EXTENSION_CONTROL_BLOCK* ecb) {
        EXPECT_TRUE(Write(ecb, "early"));
        // The status given here decides how the call ends, and the PENDING returned later does not
        // replace it. As "early" is already out, the error shows in closing the connection and not
        // in the answer's status.
        DWORD status = HSE_STATUS_ERROR;
        EXPECT_TRUE(ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_DONE_WITH_SESSION, &status, nullptr, nullptr));
        errno = 0;
        EXPECT_FALSE(ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_DONE_WITH_SESSION, &status, nullptr, nullptr));
        EXPECT_EQ(errno, EALREADY);
        return DWORD(HSE_STATUS_PENDING);
    };
    // Run must notice that the session is already over; waiting for another DONE_WITH_SESSION
    // would never finish, as the second one was refused.
    EXPECT_TRUE(call.Run());
    EXPECT_EQ(io.written, "early");
    EXPECT_TRUE(io.closeAfter);  // it ended with HSE_STATUS_ERROR
    EXPECT_EQ(io.finishes, 1);
}

// A host with its own loop: each read runs on a thread of its own and the
// end of the session is told through SessionEnded.
struct LaterIo : RecordingIo {
    std::vector<std::thread> readers;
    std::promise<void> ended;
    int endings = 0;
    // This is what makes Run return false and leave the thread free instead of serving the reads
    // itself.
    bool ReadsLater() const override { return true; }
    void ReadBodyLater(void* into, std::size_t size, ReadDone done) override {
        readers.emplace_back([this, into, size, done = std::move(done)] {
            std::size_t got = 0;
            // A read of 0 bytes is completed without touching the body, so it is neither recorded
            // in asked nor able to fail.
            const std::error_code err = size == 0 ? std::error_code() : ReadBody(into, size, got);
            done(got, err);
        });
    }
    // Must come once per call: a second set_value on the promise would throw.
    void SessionEnded() override {
        ++endings;
        ended.set_value();
    }
    ~LaterIo() override {
        // A std::thread destroyed while joinable ends the program, and the readers use this
        // object, so they are joined before its members go.
        for (auto& t : readers) t.join();
    }
};

TEST(ExtensionCall, AsynchronousReadsOnAHostThatReadsLater) {
    LaterIo io;
    io.body = std::string(50000, 'q');
    io.piece = 3000;
    // Declared outside the block because its buffer is the target of the reads and its fields are
    // checked after the call is gone.
    AsyncReader reader;
    {
        ExtensionCall call(&Proc, PostOf(50000), io);
        gExtension = [&](EXTENSION_CONTROL_BLOCK* ecb) { return reader.Start(ecb, 4096); };
        EXPECT_FALSE(call.Run());  // the thread is free; the call goes on
        // Leaving the block destroys the call, and Run returning false means that it is still at
        // work, so the test waits here for SessionEnded first.
        io.ended.get_future().wait();
    }
    EXPECT_EQ(io.endings, 1);
    EXPECT_EQ(io.written, "50000:" + io.body);
    EXPECT_EQ(io.finishes, 1);
    EXPECT_NE(reader.completionThread, std::this_thread::get_id());
}

TEST(ExtensionModule, ALibraryThatDoesNotLoadIsReportedWithTheLoadersReason) {
    try {
        ExtensionModule module("/nonexistent/libnothing.so");
        // The constructor has to throw; returning normally is the failure. The message must name
        // the library, so that whoever reads it knows which one did not load.
        FAIL() << "loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("libnothing.so"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace qxbridge
