/*
 * Carries one extension call from its first body bytes to its finished answer. Run takes the
 * read-ahead, fills the control block, calls HttpExtensionProc and then completes what the
 * extension left open. ConnID holds the ExtensionCall itself, so the static callbacks can turn it
 * back into the object and hand over to its members. These share the ResponseWriter, whose
 * HeaderSent tells whether a header may still go out, and the BodyReader, which goes on after the
 * read-ahead. A callback that returns FALSE has set errno first.
 */
#include "host/extension_call.h"

#include <cerrno>
#include <cstring>

#include "host/ascii.h"

namespace qxhost {
namespace {

// WriteClient flag of the interface for asynchronous writes, which need
// completion callbacks this host does not offer.
constexpr DWORD kHseIoAsync = 0x2;

// The text of a NUL-terminated argument, read at most kMaxExtensionHeaderText far.
std::string_view CText(const void* text) {
    // A null argument reads as empty text, and one without a NUL within the bound is cut there
    // instead of being read further.
    if (text == nullptr) return {};
    const char* chars = static_cast<const char*>(text);
    return {chars, strnlen(chars, kMaxExtensionHeaderText)};
}

// An end of stream counts as a reset, because the client left before its body was complete. System
// category codes are errno values already and pass unchanged; what has no errno of its own becomes
// EIO.
int ErrnoOf(const ErrorCode& ec) {
    if (ec == beast::error::timeout) return ETIMEDOUT;
    if (ec == net::error::eof) return ECONNRESET;
    if (ec == net::error::operation_aborted) return ECANCELED;
    if (ec.category() == boost::system::system_category()) return ec.value();
    return EIO;
}

// Keeps the callback's promise not to let an exception into the extension.
template <typename Body>
BOOL Guarded(Body body) {
    try {
        return body();
    } catch (...) {
        // The interface can carry no exception, so whatever was thrown is reported as ENOMEM.
        errno = ENOMEM;
        return FALSE;
    }
}

}  // namespace

// Method, query and paths are kept as strings of the object's own, because the control block needs
// NUL-terminated text that stays in place until the extension returns.
ExtensionCall::ExtensionCall(const ExtensionModule& module, const Request& request,
                             const ScriptPaths& paths, BodyReader& body, ResponseWriter& response,
                             HostLog& log)
    : module_(module),
      request_(request),
      variables_(request, paths),
      body_(body),
      response_(response),
      log_(log),
      method_(request.message.method_string()),
      query_(request.target.query),
      pathInfo_(paths.pathInfo),
      pathTranslated_(paths.pathTranslated) {
    // Without the field contentType_ stays empty, and the extension sees an empty string, not a
    // null pointer.
    const auto type = request.message.find(http::field::content_type);
    if (type != request.message.end()) contentType_ = std::string(type->value());
}

ErrorCode ExtensionCall::Run(std::size_t readAhead) {
    // Nothing has been sent when this returns early, so the answer to the client is left to the
    // caller.
    if (const auto ec = body_.ReadUpTo(readAhead, readAhead_)) return ec;
    readAhead_.reserve(1);  // lpbData is a valid pointer even with no body

    ecb_.cbSize = sizeof ecb_;
    ecb_.dwVersion = HSE_VERSION;
    ecb_.ConnID = this;
    ecb_.dwHttpStatusCode = 200;
    ecb_.lpszMethod = method_.data();
    ecb_.lpszQueryString = query_.data();
    // Absent, not empty, when the request names the mount path itself.
    ecb_.lpszPathInfo = pathInfo_.empty() ? nullptr : pathInfo_.data();
    ecb_.lpszPathTranslated = pathTranslated_.empty() ? nullptr : pathTranslated_.data();
    // The block counts in 32 bits, so contentLength must not exceed 4294967295.
    ecb_.cbTotalBytes = DWORD(request_.contentLength);
    // The read-ahead is part of the total: of a 200000-byte body with 49152 bytes available here,
    // the extension fetches the other 150848 through ReadClient.
    ecb_.cbAvailable = DWORD(readAhead_.size());
    ecb_.lpbData = readAhead_.data();
    ecb_.lpszContentType = contentType_.data();
    ecb_.GetServerVariable = &GetServerVariableCallback;
    ecb_.WriteClient = &WriteClientCallback;
    ecb_.ReadClient = &ReadClientCallback;
    ecb_.ServerSupportFunction = &ServerSupportCallback;

    // Starting from the error status sends an escaped exception down the same path as a reported
    // failure, without a second log line for the status.
    DWORD status = HSE_STATUS_ERROR;
    try {
        status = module_.HttpExtensionProc(&ecb_);
    } catch (...) {
        Fault("the extension let an exception escape");
    }
    if (status != HSE_STATUS_SUCCESS && status != HSE_STATUS_SUCCESS_AND_KEEP_CONN) {
        if (status != HSE_STATUS_ERROR)
            Fault("the extension returned status " + std::to_string(status) +
                  ", which this host treats as HSE_STATUS_ERROR");
        // A failed extension may have left its answer incomplete, so the connection must not serve
        // another request. This comes before the 500, so that the short answer is already sent
        // under that rule.
        response_.DisableKeepAlive();
        if (!response_.HeaderSent()) response_.SendSimple(500, "Internal Server Error\n");
    }
    if (!response_.HeaderSent()) response_.SendHeader(200, {}, {}, 0);
    // SendRedirect has finished its answer already, so Finish has to bear a second call here.
    response_.Finish();
    return {};
}

// The extension may fill the log buffer to its end without a NUL, hence the bounded length. The
// block starts zeroed, so an untouched buffer gives an empty string.
std::string ExtensionCall::LogData() const {
    return std::string(ecb_.lpszLogData, strnlen(ecb_.lpszLogData, HSE_LOG_BUFFER_LEN));
}

// Only the path is escaped here; a caller that puts the extension's own text into what must escape
// it first, as SendResponseHeader does.
void ExtensionCall::Fault(const std::string& what) {
    log_.Line(request_.clientAddress + " \"" + EscapeForLog(request_.target.rawPath) + "\" " + what);
}

// Valid only for the ConnID that Run stored. A null stays null, and the callbacks answer it with
// EINVAL.
ExtensionCall* ExtensionCall::From(HCONN connection) { return static_cast<ExtensionCall*>(connection); }

BOOL WINAPI ExtensionCall::GetServerVariableCallback(HCONN connection, LPSTR name, LPVOID buffer,
                                                     LPDWORD size) {
    return Guarded([&] {
        ExtensionCall* self = From(connection);
        if (self == nullptr || name == nullptr || size == nullptr) {
            errno = EINVAL;
            return FALSE;
        }
        return self->GetServerVariable(name, buffer, size);
    });
}

BOOL WINAPI ExtensionCall::WriteClientCallback(HCONN connection, LPVOID buffer, LPDWORD bytes,
                                               DWORD flags) {
    return Guarded([&] {
        ExtensionCall* self = From(connection);
        // A null buffer is accepted as long as it comes with a count of zero.
        if (self == nullptr || bytes == nullptr || (buffer == nullptr && *bytes != 0)) {
            errno = EINVAL;
            return FALSE;
        }
        return self->WriteClient(buffer, bytes, flags);
    });
}

BOOL WINAPI ExtensionCall::ReadClientCallback(HCONN connection, LPVOID buffer, LPDWORD size) {
    return Guarded([&] {
        ExtensionCall* self = From(connection);
        if (self == nullptr || size == nullptr || (buffer == nullptr && *size != 0)) {
            errno = EINVAL;
            return FALSE;
        }
        return self->ReadClient(buffer, size);
    });
}

BOOL WINAPI ExtensionCall::ServerSupportCallback(HCONN connection, DWORD request, LPVOID buffer,
                                                 LPDWORD size, LPDWORD dataType) {
    return Guarded([&] {
        ExtensionCall* self = From(connection);
        if (self == nullptr) {
            errno = EINVAL;
            return FALSE;
        }
        switch (request) {
            case HSE_REQ_SEND_RESPONSE_HEADER:
                // The header text travels in the data-type argument.
                return self->SendResponseHeader(static_cast<const char*>(buffer),
                                                reinterpret_cast<const char*>(dataType));
            case HSE_REQ_SEND_URL_REDIRECT_RESP:
                return self->SendRedirect(static_cast<const char*>(buffer), size);
            case HSE_REQ_DONE_WITH_SESSION:
                return TRUE;  // every call here completes synchronously
            default:
                errno = EOPNOTSUPP;
                return FALSE;
        }
    });
}

BOOL ExtensionCall::GetServerVariable(const char* name, void* buffer, DWORD* size) {
    const auto value = variables_.Find(CText(name));
    if (!value) {
        errno = ENOENT;
        return FALSE;
    }
    // The size includes the NUL both ways: for "GET" a buffer of 3 fails with ENOBUFS and *size
    // set to 4, so the extension can ask again with enough room. A null buffer asks for the size
    // alone.
    const std::size_t needed = value->size() + 1;
    if (buffer == nullptr || *size < needed) {
        *size = DWORD(needed);
        errno = ENOBUFS;
        return FALSE;
    }
    std::memcpy(buffer, value->c_str(), needed);
    *size = DWORD(needed);
    return TRUE;
}

BOOL ExtensionCall::WriteClient(const void* buffer, DWORD* bytes, DWORD flags) {
    if ((flags & kHseIoAsync) != 0) {
        *bytes = 0;
        errno = EOPNOTSUPP;
        return FALSE;
    }
    // Body without a header: the answer is a 200 of unknown type.
    if (!response_.HeaderSent() && !response_.SendHeader(200, {}, {}, std::nullopt)) {
        *bytes = 0;
        errno = EPIPE;
        return FALSE;
    }
    // On success *bytes keeps its value, which tells the extension that the whole buffer was
    // taken; the failure paths set it to 0.
    if (!response_.WriteBody(std::string_view(static_cast<const char*>(buffer), *bytes))) {
        *bytes = 0;
        errno = EPIPE;
        return FALSE;
    }
    return TRUE;
}

BOOL ExtensionCall::ReadClient(void* buffer, DWORD* size) {
    std::size_t got = 0;
    if (const auto ec = body_.Read(buffer, *size, got)) {
        *size = 0;
        // An extension may repeat a failing read, so only the first failure of a call is logged,
        // while each one still sets errno.
        if (!bodyFailureLogged_) {
            bodyFailureLogged_ = true;
            Fault("body read failed with " + std::to_string(body_.Remaining()) + " of " +
                  std::to_string(request_.contentLength) + " bytes missing: " + ec.message());
        }
        errno = ErrnoOf(ec);
        return FALSE;
    }
    *size = DWORD(got);
    return TRUE;
}

BOOL ExtensionCall::SendResponseHeader(const char* statusText, const char* headerText) {
    if (response_.HeaderSent()) {
        errno = EALREADY;
        return FALSE;
    }
    StatusLine status;
    if (statusText != nullptr) {
        if (auto parsed = ParseStatusText(CText(statusText))) {
            status = std::move(*parsed);
        } else {
            // A bad status text does not fail the callback: the answer goes out as a 500, still
            // with the extension's header fields.
            Fault("invalid status text \"" + EscapeForLog(CText(statusText)) + "\", answered 500");
            status = {500, {}};
        }
    }
    ExtensionHeader header = ParseExtensionHeader(CText(headerText));
    for (const auto& line : header.dropped)
        Fault("dropped header line \"" + EscapeForLog(line) + "\"");

    std::optional<std::uint64_t> length;
    std::vector<HeaderField> fields;
    for (auto& field : header.fields) {
        if (IEquals(field.name, "Content-Length")) {
            const std::string& v = field.value;
            // Nineteen digits always fit in 64 bits, so stoull cannot throw. A value such as "12a"
            // or one of 20 digits is left out and the length stays unknown; of several valid ones
            // the last counts.
            if (!v.empty() && v.size() <= 19 && v.find_first_not_of("0123456789") == std::string::npos)
                length = std::stoull(v);
        } else if (!IsHostOwnedField(field.name)) {
            fields.push_back(std::move(field));
        }
    }
    if (!response_.SendHeader(status.code, status.reason, fields, length)) {
        errno = EPIPE;
        return FALSE;
    }
    // Text behind the end of the header block is the start of the body, and can go out only once
    // the header has.
    if (!header.bodyStart.empty()) response_.WriteBody(header.bodyStart);
    return TRUE;
}

BOOL ExtensionCall::SendRedirect(const char* url, const DWORD* size) {
    if (url == nullptr) {
        errno = EINVAL;
        return FALSE;
    }
    if (response_.HeaderSent()) {
        errno = EALREADY;
        return FALSE;
    }
    // The size counts the URL's bytes (some extensions count the NUL too);
    // bytes up to it are taken as they are, NULs inside encoded below.
    std::size_t length = size != nullptr ? std::min<std::size_t>(*size, kMaxExtensionHeaderText)
                                         : CText(url).size();
    while (length > 0 && url[length - 1] == '\0') --length;
    // For "/next" with a size of 6 the loop has dropped the counted NUL, and 5 bytes are encoded.
    const std::string location = EncodeUrl(std::string_view(url, length));
    // The redirect is a whole answer with an empty body, finished at once; a later header from the
    // extension then fails with EALREADY.
    if (!response_.SendHeader(302, {}, {{"Location", location}}, 0) || !response_.Finish()) {
        errno = EPIPE;
        return FALSE;
    }
    return TRUE;
}

}  // namespace qxhost
