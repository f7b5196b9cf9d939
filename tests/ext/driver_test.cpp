// SPDX-License-Identifier: Apache-2.0
// The request driver through the extension's entry points.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "support/extension_fixture.h"

namespace qxl::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the request driver from server variables, path info and body to the reply, and checks the
// page or redirect, the access log, the trace and the result code handed back to the server. A
// test writes upload.ini through Configure, sets the fields of the fake server, calls Run and
// reads the Reply. Path info selects the built-in pages, while other requests go through the
// admission checks and are then parsed as uploads. The log file and the server's fields outlive a
// single Run, so loops that expect one log line delete access.log first, and loops that vary a
// field set it again on each pass.
class Driver : public ExtensionTest {};

// ISAPI packs the version with the major number in the high word, so 0x20000 reads as 2.0.
TEST(EntryPoints, VersionAndDescription) {
    HSE_VERSION_INFO info{};
    EXPECT_EQ(GetExtensionVersion(&info), TRUE);
    EXPECT_EQ(info.dwExtensionVersion, 0x20000u);
    EXPECT_STREQ(info.lpszExtensionDesc, "Quaxel ISAPI Extension Form-Based Upload");
}

// The server and the extension share these structures in memory, so widths must match on platforms
// where long has 8 bytes. A DWORD of 8 bytes would move the fields that follow it. The sum 4 + 256
// also shows that the version structure has no padding.
TEST(Abi, DocumentedWidths) {
    EXPECT_EQ(sizeof(DWORD), 4u);
    EXPECT_EQ(sizeof(BOOL), 4u);
    EXPECT_EQ(sizeof(HCONN), sizeof(void*));
    EXPECT_EQ(sizeof(EXTENSION_CONTROL_BLOCK::lpszLogData), 80u);
    EXPECT_EQ(sizeof(HSE_VERSION_INFO), 4u + 256u);
}

// Builds the complete expected page, since callers compare it byte for byte. Both arguments are
// inserted as given, so a caller that expects escaped output must pass the escaped text.
std::string AboutPage(const std::string& software, const std::string& protocol) {
    return "<HTML>\n<HEAD>\n <TITLE>Quaxel Extension - About -</TITLE>\n</HEAD>\n<BODY>\n"
           "<TABLE BORDER=1 CELLPADDING=4 WIDTH=99%>\n<TR>\n<TD BGCOLOR=\"#FFFFC0\">\n"
           "<FONT SIZE=+3>Quaxel Extension</FONT><BR>\n"
           "<FONT SIZE=+1 COLOR=\"#FF0000\">About Page</FONT><P>\n<P>\n<UL>\n<FONT SIZE=+1>\n"
           "Quaxel V.2.01<BR>\nCompliant with MS-ISAPI Spec V.2.0<BR>\n</FONT>\n<P>\n</UL>\n"
           "<UL>\n<U><B>Environment:</B></U><P>\n<UL><FONT SIZE=-1>\n"
           "<LI>Server Software: " + software + "<BR>\n<LI>Server Protocol: " + protocol +
           "<BR>\n</FONT></UL>\n</UL>\n<UL>\n</UL>\n<UL>\n<FONT SIZE=-1>\n \n \n \n \n   \n"
           "</FONT>\n<P>\n</UL>\n<P>\n<PRE>\n\n</PRE>\n</TD>\n</TR>\n</TABLE>\n</BODY>\n</HTML>\n";
}

// The path is matched without regard to case, but the log text has the fixed spelling /About
// whichever form was requested.
TEST_F(Driver, AboutInAnyCaseGivesThePageThenOneLogLine) {
    Configure("");
    for (const char* path : {"/about", "/About", "/ABOUT"}) {
        server.pathInfo = path;
        Reply r = server.Run();
        EXPECT_EQ(r.returnValue, DWORD(HSE_STATUS_SUCCESS));
        EXPECT_EQ(r.status, 200u);
        EXPECT_EQ(r.header, "Content-type: text/html\r\n\r\n");
        EXPECT_EQ(r.body, AboutPage("TestServer/1.0", "HTTP/1.1"));
        EXPECT_FALSE(r.redirect);
    }
    // The log is not cleared inside the loop, so three requests must leave three lines, one for
    // each.
    EXPECT_THAT(AccessLines(),
                ElementsAre("Unknown - 127.0.0.1 - Unknown - 210 - Internal /About command execution accepted!",
                            "Unknown - 127.0.0.1 - Unknown - 210 - Internal /About command execution accepted!",
                            "Unknown - 127.0.0.1 - Unknown - 210 - Internal /About command execution accepted!"));
}

// A variable the server does not have is shown as [Unavailable], and markup in a value comes out
// as entities, so it is displayed as text and does not become part of the page.
TEST_F(Driver, AboutShowsMissingOrHostileServerValuesSafely) {
    Configure("");
    server.pathInfo = "/about";
    server.variables.erase("SERVER_SOFTWARE");
    server.variables["SERVER_PROTOCOL"] = "<script>x</script>";
    EXPECT_EQ(server.Run().body, AboutPage("[Unavailable]", "&lt;script&gt;x&lt;/script&gt;"));
}

// ElementsAre fixes the order and the number of entries: nine messages, then two empty entries
// that close the request's block.
TEST_F(Driver, AboutTraceIsExactlyNineLines) {
    Configure("");
    server.pathInfo = "/about";
    server.Run();
    EXPECT_THAT(TraceMessages(),
                ElementsAre("STARTING A NEW QUAXEL PROCESS:", "Adjusting target sub-directory...",
                            "Extracting httpd pathinfo...",
                            "Internal /About command execution... Accepted!",
                            "Flushing all buffers...", "Closing any open files...", "Freeing memory...",
                            "Quaxel process exists normaly.", "EXTENSION RETURN TO SERVER.", "", ""));
}

// A trailing slash, a longer name or an empty path must not match the /about command. Such a
// request falls through to the upload path, where the missing body leads to the error redirect.
TEST_F(Driver, PathInfoIsComparedAsAWholeString) {
    Configure("[UploadStatus]\nUploadStatus=0\n");
    for (const char* path : {"/about/", "/about.htm", ""}) {
        server.pathInfo = path;
        Reply r = server.Run();
        // ASSERT ends the test here, because the next line dereferences the optional.
        ASSERT_TRUE(r.redirect) << path;  // an upload with no body: 920
        EXPECT_THAT(*r.redirect, HasSubstr("/quaxel/error.html"));
    }
}

// The value is compared as text: "10" would pass a prefix test and "01" a numeric one, yet both
// are refused. The null entry stands for a file without the key.
TEST_F(Driver, DumpOnlyWhenEnableDumpIsExactlyOne) {
    // The element type is spelled out because a braced list mixing string literals with nullptr
    // has no single type to deduce.
    for (const char* value : std::initializer_list<const char*>{"10", "yes", "01", nullptr}) {
        SCOPED_TRACE(value ? value : "(absent)");
        std::filesystem::remove(work / "access.log");
        Configure(value ? std::string("EnableDump=") + value + "\n" : std::string());
        server.pathInfo = "/dump";
        Reply r = server.Run();
        // The page and the log use different numbers for the same refusal: 602 is shown to the
        // client and 611 is logged.
        EXPECT_THAT(r.body, HasSubstr("<TITLE>Quaxel - Error 602 -</TITLE>\n"));
        EXPECT_THAT(r.body, HasSubstr("<UL><LI><FONT SIZE=+1>Dump Service Disabled!.</FONT></UL><P>\n"));
        EXPECT_THAT(AccessLines(),
                    ElementsAre("Unknown - 127.0.0.1 - Unknown - 611 - Internal /Dump command execution rejected!"));
    }
    // Drops the last refusal's line so that the final check sees just the accepted request.
    std::filesystem::remove(work / "access.log");
    Configure("EnableDump=1\n");
    server.pathInfo = "/DUMP";
    // Client-supplied text with markup, which must come back escaped in the Client Software line
    // below.
    server.variables["HTTP_USER_AGENT"] = "<b>agent</b>";
    Reply r = server.Run();
    EXPECT_THAT(r.body, StartsWith("<HTML>\n<HEAD>\n <TITLE>Quaxel Extension - Dump Page -</TITLE>\n"));
    EXPECT_THAT(r.body, HasSubstr("<LI>Windows Home Directory: " + config.path() + "/<BR>\n"));
    EXPECT_THAT(r.body, HasSubstr("<LI>Quaxel Initialization File: " + (config / "upload.ini") + "<BR>\n"
                                  "<LI>---> OK: Ini file reached!<P></FONT></UL>\n"));
    EXPECT_THAT(r.body, HasSubstr("<LI>Upload Target Directory: " + target + "<BR>\n"));
    EXPECT_THAT(r.body, HasSubstr("<LI>Prefix to use: upl<BR>\n"));
    EXPECT_THAT(r.body, HasSubstr("<LI>Ok Redirection URL: http://localhost/quaxel/ok.html<BR>\n"));
    EXPECT_THAT(r.body, HasSubstr("<LI>Client Software: &lt;b&gt;agent&lt;/b&gt;<BR>\n"));
    // Only the start of this line is checked, as the rest depends on the machine running the test.
    EXPECT_THAT(r.body, HasSubstr("<LI>Operating System: MAJ:"));
    EXPECT_THAT(r.body, HasSubstr("<A HREF=\"/scripts/upload.dll/About\">Quaxel V.2.01</A> <BR>\n"));
    EXPECT_THAT(AccessLines(),
                ElementsAre("Unknown - 127.0.0.1 - Unknown - 211 - Internal /Dump command execution accepted"));
}

// The script name is needed to locate upload.ini, so without it even /about ends in page 601. The
// driver also looks in the process environment, so SCRIPT_NAME must be unset there too for this
// case to hold.
TEST_F(Driver, NoScriptNameAnywhereGivesPage601AndTouchesNothing) {
    server.variables.erase("SCRIPT_NAME");
    server.pathInfo = "/about";
    Reply r = server.Run();
    EXPECT_EQ(r.returnValue, DWORD(HSE_STATUS_SUCCESS));
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body,
              "<HTML>\n<HEAD>\n<TITLE>Quaxel - Error 601 -</TITLE>\n</HEAD>\n<BODY>\n"
              "<FONT SIZE=+3>Quaxel Extension</FONT><BR>\n"
              "<FONT SIZE=+1 COLOR=\"#FF0000\">Error 601</FONT><P>\n<HR>\n"
              "<UL><LI><FONT SIZE=+1>FATAL ERROR: Unable to build the extension initialization file."
              "</FONT></UL><P>\n<P>\n<HR>\n<P>\n<FONT SIZE=-1>\n<P>\nQuaxel V.2.01<BR>\n</FONT>\n<P>\n"
              "</BODY>\n</HTML>\n");
    // Configure was not called, so the folder must still be empty: the failed request creates no
    // configuration file of its own.
    EXPECT_TRUE(std::filesystem::is_empty(config.path()));
    EXPECT_TRUE(std::filesystem::is_empty(target));
}

// A configuration file that exists but cannot be read would run the request
// on defaults (no extension lists, /tmp) and have the counter replace it:
// the request is refused instead, and the file is left as it is. Only a
// regular file is read: a FIFO (whose open would wait for a writer) or a
// device (whose content never ends) is refused at once like a folder.
TEST_F(Driver, UnreadableConfigurationRefusesTheRequestAndIsLeftAlone) {
    const std::string ini = config / "upload.ini";
    // make puts the obstacle at the path of upload.ini, and stillThere checks after the request
    // that it was neither replaced nor filled.
    struct Case {
        const char* kind;
        std::function<void()> make;
        std::function<bool()> stillThere;
    };
    // The device case is a symbolic link to /dev/zero. is_character_file follows the link, so it
    // holds only while the link is in place.
    const Case cases[] = {
        {"folder", [&] { std::filesystem::create_directory(ini); },
         [&] { return std::filesystem::is_directory(ini) && std::filesystem::is_empty(ini); }},
        {"FIFO", [&] { ::mkfifo(ini.c_str(), 0644); },
         [&] { return std::filesystem::is_fifo(ini); }},
        {"device", [&] { std::filesystem::create_symlink("/dev/zero", ini); },
         [&] { return std::filesystem::is_character_file(ini); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Clears the previous case's obstacle. remove_all deletes a symbolic link itself and does
        // not follow it to the device.
        std::filesystem::remove_all(ini);
        c.make();
        // A complete upload that could be stored if the request ran on defaults, which makes the
        // empty target below meaningful.
        server.body = "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"evil.exe\"\r\n\r\nMZ\r\n--B--\r\n";
        Reply r = server.Run();
        EXPECT_EQ(r.status, 200u);
        EXPECT_FALSE(r.redirect);
        EXPECT_THAT(r.body, ::testing::HasSubstr("Error 603"));
        EXPECT_THAT(r.body, ::testing::HasSubstr(
                                "FATAL ERROR: Unable to read the extension initialization file."));
        // The refusal comes before any call to read the body.
        EXPECT_EQ(r.readCalls, 0);
        EXPECT_TRUE(c.stillThere());
        EXPECT_TRUE(std::filesystem::is_empty(target));
    }
}

// The environment is the fallback when the server does not supply the variable. setenv changes the
// whole process, so the value remains visible to code that runs later in it.
TEST_F(Driver, ScriptNameFromTheEnvironmentWhenTheServerHasNone) {
    server.variables.erase("SCRIPT_NAME");
    ::setenv("SCRIPT_NAME", "/cgi/upload.so", 1);
    Configure("");
    server.pathInfo = "/about";
    server.Run();
    EXPECT_EQ(AccessLines().size(), 1u);  // found upload.ini and its LogFile
}

// One refused configuration, with the number shown on the page and the full access-log line it
// must produce.
struct RefusalCase {
    const char* name;
    std::string ini;
    int page;
    const char* logLine;
};

TEST_F(Driver, AdmissionRefusalsGiveOnePageAndOneLogLine) {
    // The body is 1000 bytes, so Maxsize=1000 shows that a body exactly at the limit is refused. A
    // negative Maxsize refuses as well and does not mean unlimited. The FreeSpace value is the
    // largest signed 64-bit number, a reserve no volume can meet.
    const RefusalCase cases[] = {
        {"maxsize", "[Security]\nMaxsize=1000\n", 600,
         "Unknown - 127.0.0.1 - Unknown - 600 - Maxsize limit reached!"},
        {"negative maxsize", "[Security]\nMaxsize=-1\n", 600,
         "Unknown - 127.0.0.1 - Unknown - 600 - Maxsize limit reached!"},
        {"free space", "[Security]\nFreeSpace=9223372036854775807\n", 605,
         "Unknown - 127.0.0.1 - Unknown - 605 - Not enough disk space available for caller process"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(work / "access.log");
        Configure(c.ini);
        server.body = std::string(1000, 'x');
        Reply r = server.Run();
        EXPECT_EQ(r.returnValue, DWORD(HSE_STATUS_SUCCESS));
        EXPECT_THAT(r.body, HasSubstr("Error " + std::to_string(c.page) + "</FONT>"));
        EXPECT_THAT(AccessLines(), ElementsAre(c.logLine));
        // Admission is decided without a single read call, so a refused body is not fetched from
        // the client.
        EXPECT_EQ(r.readCalls, 0);
        EXPECT_TRUE(std::filesystem::is_empty(target));
    }
}

// One byte below the limit is admitted. A Maxsize that is not a number, or is absent, sets no
// limit. The body is no valid form, so the test asks only for a redirect, wherever it leads.
TEST_F(Driver, MaxsizeAdmitsBelowTheLimitAndWithoutANumber) {
    for (const char* ini : {"[Security]\nMaxsize=1000\n", "[Security]\nMaxsize=abc\n", ""}) {
        std::filesystem::remove(work / "access.log");
        Configure(std::string(ini) + "[UploadStatus]\nUploadStatus=0\n");
        server.body = std::string(999, 'x');
        Reply r = server.Run();
        EXPECT_TRUE(r.redirect) << ini;  // admitted: parsed and redirected
    }
}

// With the status feature off, /initstatus answers with its own error page. The access log is not
// even created, and the trace goes from the sub-directory step straight to the closing steps.
TEST_F(Driver, InitStatusDisabledWritesNoLogLine) {
    Configure("[UploadStatus]\nUploadStatus=0\n");
    server.pathInfo = "/initstatus";
    Reply r = server.Run();
    EXPECT_EQ(r.body,
              "<HTML>\n<HEAD>\n<TITLE>ERROR</TITLE>\n</HEAD>\n<BODY BGCOLOR=\"#FFFFFF\">\n"
              "<H3>ERROR</H3><P>\nUpload status feature disabled!<BR>\nPlease advise the webmaster<BR>\n"
              "<P>\n</BODY>\n</HTML>\n");
    EXPECT_FALSE(std::filesystem::exists(work / "access.log"));
    EXPECT_THAT(TraceMessages(),
                ElementsAre("STARTING A NEW QUAXEL PROCESS:", "Adjusting target sub-directory...",
                            "Flushing all buffers...", "Closing any open files...", "Freeing memory...",
                            "Quaxel process exists normaly.", "EXTENSION RETURN TO SERVER.", "", ""));
}

// The server learns each request's result from lpszLogData: the code of
// the access-log line, or the page's number where none is logged.
TEST_F(Driver, LogDataCarriesTheResultCodeAndTheUploadId) {
    struct Case {
        const char* name;
        const char* ini;
        std::optional<std::string> pathInfo;
        std::string body;
        std::optional<std::size_t> failReadAfter;
        const char* logData;
        bool namesUpload;  // the access line names the upload: its id follows the code
    };
    // Its delimiter is --b, matching the boundary=b set in CONTENT_TYPE for each case.
    const std::string form = "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n\r\n"
                             "hello\r\n--b--\r\n";
    // The id follows the code only where the request got as far as being handled as an upload: the
    // refused type and the empty body have one, while the size refusal and the broken read do not.
    // The last case writes no log line and its page has no number, so the result is empty.
    const Case cases[] = {
        {"stored", "", std::nullopt, form, std::nullopt, "200", true},
        {"refused type", "[Security]\nRejectExt=.txt\n", std::nullopt, form, std::nullopt, "975", true},
        {"too large", "[Security]\nMaxsize=10\n", std::nullopt, form, std::nullopt, "600", false},
        {"no body", "", std::nullopt, "", std::nullopt, "920", true},
        {"body broke off", "", std::nullopt, form + std::string(5000, 'x'), 1000, "651", false},
        {"about", "", "/about", "", std::nullopt, "210", false},
        {"dump refused", "", "/dump", "", std::nullopt, "611", false},
        {"progress window off", "", "/initstatus", "", std::nullopt, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Configure(std::string(c.ini) + "[UploadStatus]\nUploadStatus=0\n");
        server.variables["CONTENT_TYPE"] = "multipart/form-data; boundary=b";
        server.pathInfo = c.pathInfo;
        server.body = c.body;
        // For the broken body nothing is handed over up front, so all of it must come through
        // reads and the failure at 1000 bytes is reached, after two pieces of 500. The other cases
        // reset these fields, since the server object is shared by the loop.
        server.available = c.failReadAfter ? std::optional<uint32_t>(0) : std::nullopt;
        server.failReadAfter = c.failReadAfter;
        server.pieceSize = c.failReadAfter ? 500 : 0;
        const std::string logData = server.Run().logData;
        // The upload id varies from run to run, so only its form is checked. MatchesRegex must
        // match the whole string, which rules out trailing text.
        if (c.namesUpload)
            EXPECT_THAT(logData, testing::MatchesRegex(std::string(c.logData) + " upload=[0-9]+"));
        else
            EXPECT_EQ(logData, c.logData);
    }
}

TEST_F(Driver, UnwritableLogsNeverDisturbTheRequest) {
    // The folder no/dir does not exist, so neither log file can be opened. The request must still
    // succeed and return the same page as with working logs.
    WriteFile(config / "upload.ini", "[Quaxel]\nLogFile=" + (work / "no/dir/access.log") +
                                         "\nTraceFile=" + (work / "no/dir/trace.log") + "\n");
    server.pathInfo = "/about";
    Reply r = server.Run();
    EXPECT_EQ(r.returnValue, DWORD(HSE_STATUS_SUCCESS));
    EXPECT_EQ(r.body, AboutPage("TestServer/1.0", "HTTP/1.1"));
}

}  // namespace
}  // namespace qxl::test
