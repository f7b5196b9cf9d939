#include "host/connection.h"

#include <cerrno>
#include <limits>

#include "bridge/ascii.h"
#include "bridge/extension_call.h"
#include "host/body_reader.h"
#include "host/client_address.h"
#include "host/extension_io.h"

namespace qxhost {

using qxbridge::IEquals;
using qxbridge::kMaxExtensionBody;

namespace {

std::string FormatSeconds(Seconds s) {
    std::string text = std::to_string(s.count());
    text.erase(text.find_last_not_of('0') + 1);
    if (text.ends_with('.')) text.pop_back();
    return text + " s";
}

bool IsEndOfStream(const ErrorCode& ec) {
    return ec == http::error::end_of_stream || ec == http::error::partial_message ||
           ec == net::error::eof || ec == net::error::connection_reset ||
           ec == net::error::broken_pipe || ec == net::error::operation_aborted;
}

}  // namespace

Connection::Connection(const HostContext& context, tcp protocol, int descriptor)
    : context_(context), transport_(protocol, descriptor) {
    peerAddress_ = NumericAddress(transport_.Remote().address());
}

void Connection::Serve() {
    try {
        while (!context_.stopping) {
            switch (ServeOne()) {
                case After::NextRequest: continue;
                case After::Close: return;
                case After::LingerClose: transport_.LingeringClose(kLingerTime); return;
            }
        }
    } catch (const std::exception& e) {
        LogFault(std::string("connection ended by an error: ") + e.what());
    }
}

Connection::After Connection::ServeOne() {
    const auto& options = context_.options;
    RequestParser parser;
    parser.header_limit(std::uint32_t(options.maxHeaderBytes));
    // Bodies are streamed and their limits checked per route. (A maximum, not
    // boost::none: Boost 1.74 compares a length with an empty limit as greater.)
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    if (const auto ec = transport_.ReadHeader(parser, options.headerTimeout))
        return RefuseHeader(parser, ec);

    const auto start = std::chrono::steady_clock::now();
    const auto& message = parser.get();
    auto target = ParseRequestTarget(message.target());
    Request request(message, target ? std::move(*target)
                                    : RequestTarget{std::string(message.target()),
                                                    std::string(message.target()), {}});
    request.clientAddress =
        EffectiveClientAddress(transport_.Remote().address(), message, options.trustedProxies);
    request.clientPort = transport_.Remote().port();
    request.localAddress = NumericAddress(transport_.Local().address());
    request.localPort = transport_.Local().port();
    request.contentLength = parser.content_length().value_or(0);
    request.chunked = parser.chunked();

    ResponseWriter response(transport_, options.writeTimeout, message.version(), request.IsHead(),
                            message.keep_alive() && !context_.stopping);
    std::string logData;
    After after;
    if (!target) {
        response.SendSimple(400, "Bad Request\n");
        after = request.HasBody() ? After::LingerClose : After::Close;
    } else {
        after = Dispatch(request, response, logData);
    }
    LogRequest(request, response, logData, start);
    return after;
}

Connection::After Connection::RefuseHeader(const RequestParser& parser, const ErrorCode& ec) {
    ResponseWriter response(transport_, context_.options.writeTimeout, 11, false, false);
    const bool partial = parser.got_some() || transport_.Buffer().size() > 0;
    if (ec == http::error::header_limit) {
        LogFault("header block over " + std::to_string(context_.options.maxHeaderBytes) +
                 " bytes: 431");
        response.SendSimple(431, "Request Header Fields Too Large\n");
        return After::LingerClose;
    }
    if (ec == beast::error::timeout) {
        if (!partial) return After::Close;  // an idle connection, nothing to answer
        LogFault("header block not complete within " + FormatSeconds(context_.options.headerTimeout) +
                 ": 408");
        response.SendSimple(408, "Request Timeout\n");
        return After::LingerClose;
    }
    if (IsEndOfStream(ec)) return After::Close;
    LogFault("malformed request (" + ec.message() + "): 400");
    response.SendSimple(400, "Bad Request\n");
    return After::LingerClose;
}

Connection::After Connection::Dispatch(Request& request, ResponseWriter& response,
                                       std::string& logData) {
    const auto& message = request.message;
    if (message.version() >= 11 && message.count(http::field::host) != 1) {
        response.SendSimple(400, "Bad Request: exactly one Host field is required\n");
        return After::LingerClose;
    }
    const auto expect = message.find(http::field::expect);
    if (expect != message.end() && !IEquals(expect->value(), "100-continue")) {
        response.SendSimple(417, "Expectation Failed\n");
        return After::LingerClose;
    }
    if (const Mount* mount = context_.mounts.Find(request.target.path))
        return ServeExtension(*mount, request, response, logData);

    context_.files.Serve(request, response);
    BodyReader body(transport_, request.contentLength, context_.options.bodyTimeout);
    return AfterBody(request, response, body);
}

Connection::After Connection::ServeExtension(const Mount& mount, Request& request,
                                             ResponseWriter& response, std::string& logData) {
    const auto& options = context_.options;
    if (request.chunked) {
        LogFault("body of unknown length for " + mount.urlPath + ": 411");
        response.SendSimple(411, "Length Required: send the body with a Content-Length\n");
        return After::LingerClose;
    }
    if (request.contentLength > kMaxExtensionBody) {
        LogFault("body of " + std::to_string(request.contentLength) + " bytes for " + mount.urlPath +
                 ": 413");
        response.SendSimple(413, "Content Too Large: at most 4294967295 bytes\n");
        return After::LingerClose;
    }
    const auto expect = request.message.find(http::field::expect);
    if (expect != request.message.end() && request.message.version() >= 11 &&
        request.contentLength > 0) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        const net::const_buffer buffer = net::buffer(kContinue);
        if (transport_.Write({&buffer, 1}, options.writeTimeout)) return After::Close;
    }

    const qxbridge::RequestInfo info = DescribeRequest(request, mount, options.root);
    BodyReader body(transport_, request.contentLength, options.bodyTimeout);
    ExtensionIo io(body, response, context_.log,
                   request.clientAddress + " \"" + EscapeForLog(request.target.rawPath) + "\" ");
    qxbridge::ExtensionCall call(mount.module->Proc(), info, io);
    if (const int err = call.ReadAhead(options.readAhead)) {
        if (err != ETIMEDOUT) {
            LogFault("client gone before the first " + std::to_string(options.readAhead) +
                     " body bytes arrived");
            return After::Close;
        }
        LogFault("body stalled for " + FormatSeconds(options.bodyTimeout) + ": 408");
        response.SendSimple(408, "Request Timeout\n");
        return After::LingerClose;
    }
    call.Run();
    logData = call.LogData();
    return AfterBody(request, response, body);
}

Connection::After Connection::AfterBody(Request& request, ResponseWriter& response,
                                        BodyReader& body) {
    if (request.chunked) return After::LingerClose;  // its end cannot be found without decoding
    if (body.Remaining() == 0) return response.KeepAlive() ? After::NextRequest : After::Close;
    if (response.KeepAlive() && body.Drain(kMaxDrainBytes)) return After::NextRequest;
    return After::LingerClose;
}

void Connection::LogRequest(const Request& request, const ResponseWriter& response,
                            std::string_view extra, std::chrono::steady_clock::time_point start) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    const auto& m = request.message;
    std::string line = request.clientAddress + " \"" + EscapeForLog(m.method_string()) + " " +
                       EscapeForLog(m.target()) + (m.version() == 10 ? " HTTP/1.0\" " : " HTTP/1.1\" ") +
                       std::to_string(response.Status()) + " " + std::to_string(response.BodyBytes()) +
                       " " + std::to_string(ms) + "ms";
    if (!extra.empty()) line += " ext=\"" + EscapeForLog(extra) + "\"";
    context_.log.Line(line);
}

void Connection::LogFault(std::string_view what) {
    context_.log.Line(peerAddress_ + " " + std::string(what));
}

}  // namespace qxhost
