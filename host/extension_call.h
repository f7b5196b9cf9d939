// One HttpExtensionProc call: the control block, the four callbacks behind
// it, and the answer completed after the extension returns.
#pragma once

#include <string>
#include <vector>

#include "abi/isapi_abi.h"
#include "host/body_reader.h"
#include "host/extension_module.h"
#include "host/host_log.h"
#include "host/response_writer.h"
#include "host/server_variables.h"

namespace qxhost {

class ExtensionCall {
public:
    // Everything passed in outlives the call.
    ExtensionCall(const ExtensionModule& module, const Request& request, const ScriptPaths& paths,
                  BodyReader& body, ResponseWriter& response, HostLog& log);
    ExtensionCall(const ExtensionCall&) = delete;
    ExtensionCall& operator=(const ExtensionCall&) = delete;

    // Reads up to readAhead body bytes into the control block, calls the
    // extension and completes the answer: an extension that sent nothing gets
    // an empty 200 (500 when it reported HSE_STATUS_ERROR). Returns the
    // read-ahead's error, without calling the extension, when the client went
    // away or stalled before those bytes arrived.
    ErrorCode Run(std::size_t readAhead);

    // What the extension left in lpszLogData; empty when nothing.
    std::string LogData() const;

private:
    static ExtensionCall* From(HCONN connection);
    static BOOL WINAPI GetServerVariableCallback(HCONN connection, LPSTR name, LPVOID buffer,
                                                 LPDWORD size);
    static BOOL WINAPI WriteClientCallback(HCONN connection, LPVOID buffer, LPDWORD bytes,
                                           DWORD flags);
    static BOOL WINAPI ReadClientCallback(HCONN connection, LPVOID buffer, LPDWORD size);
    static BOOL WINAPI ServerSupportCallback(HCONN connection, DWORD request, LPVOID buffer,
                                             LPDWORD size, LPDWORD dataType);

    BOOL GetServerVariable(const char* name, void* buffer, DWORD* size);
    BOOL WriteClient(const void* buffer, DWORD* bytes, DWORD flags);
    BOOL ReadClient(void* buffer, DWORD* size);
    BOOL SendResponseHeader(const char* statusText, const char* headerText);
    BOOL SendRedirect(const char* url, const DWORD* size);
    void Fault(const std::string& what);

    const ExtensionModule& module_;
    const Request& request_;
    ServerVariables variables_;
    BodyReader& body_;
    ResponseWriter& response_;
    HostLog& log_;

    // The control block points into these; they live as long as the call.
    std::string method_;
    std::string query_;
    std::string pathInfo_;
    std::string pathTranslated_;
    std::string contentType_;
    std::vector<unsigned char> readAhead_;
    EXTENSION_CONTROL_BLOCK ecb_{};
    bool bodyFailureLogged_ = false;
};

}  // namespace qxhost
