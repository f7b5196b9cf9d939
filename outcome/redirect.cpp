// SPDX-License-Identifier: Apache-2.0
#include "outcome/redirect.h"

#include <array>
#include <ctime>

#include "common/text.h"
#include "common/widths.h"
#include "kit/ascii.h"
#include "kit/extension_environment.h"
#include "kit/hmac_signing.h"
#include "outcome/answer.h"

namespace qxl {
namespace {

enum class From { Info, LogFile, Code, StoredName };

struct Variable {
    const char* name;
    From from;
    std::string UploadInfo::*field;  // for From::Info
};

// In the order the "javascript:" substitution applies them.
constexpr std::array<Variable, 9> kVariables{{
    {"!QXL_LOCAL_FILENAME", From::Info, &UploadInfo::LocalFilename},
    {"!QXL_TARGET_DIRECTORY", From::Info, &UploadInfo::TargetDirectory},
    {"!QXL_REMOTE_FILENAME", From::Info, &UploadInfo::RemoteFilename},
    {"!QXL_LOG_FILENAME", From::LogFile, nullptr},
    {"!QXL_UPLOAD_STATUS", From::Code, nullptr},
    {"!QXL_UPLOAD_ID", From::Info, &UploadInfo::UploadId},
    {"!QXL_LOCAL_FILESIZE", From::Info, &UploadInfo::LocalFilesize},
    {kFileSha256Variable, From::Info, &UploadInfo::FileSha256},
    {kStoredNameVariable, From::StoredName, nullptr},
}};

// The last file part's name in its folder when that file stays: never the
// folder itself, and nothing for a part that was refused or removed.
std::string StoredNameOf(const Request& req) {
    if (req.parts.files.empty()) return {};
    const std::string& path = req.parts.files.back().storedPath;
    return path.substr(path.rfind('/') + 1);
}

std::string RawValue(const Request& req, const Variable& v, std::string_view code) {
    switch (v.from) {
        case From::Info: return req.info.*(v.field);
        case From::LogFile: return req.settings.LogFile;
        case From::StoredName: return StoredNameOf(req);
        case From::Code: break;
    }
    return std::string(code);
}

std::string CutUrl(std::string text) { return CutToWidth(text, width::kUrl); }

// A query cut to the URL width, never inside one of its escapes.
std::string CutQuery(std::string text) {
    text = CutUrl(std::move(text));
    const std::size_t percent = text.rfind('%');
    if (percent != std::string::npos && text.size() - percent < 3) text.resize(percent);
    return text;
}

}  // namespace

bool IsJavascriptUrl(std::string_view url) { return IStartsWith(url, "javascript:"); }

std::string SignedRedirectUrl(const Request& req, std::string url) {
    const std::string& key = req.policy().signKey;
    if (key.empty() || IsJavascriptUrl(url)) return url;
    const std::string seconds = std::to_string(int64_t(std::time(nullptr)));
    const std::string mac = qxkit::LowerHex(qxkit::HmacSha256(key, seconds + "." + url));
    url += url.find('?') == std::string::npos ? '?' : '&';
    url.append(kSignatureParameter).append("=").append(seconds).append(".").append(mac);
    return url;
}

bool AsksForVariable(std::string_view variable, const char* query,
                     std::initializer_list<std::string_view> urls) {
    bool asked = false;
    if (query != nullptr) {
        ForEachQueryPair(CutToWidth(query, width::kUrl),
                         [&](std::string_view, std::string_view value) {
                             if (IEquals(value, variable)) asked = true;
                         });
    }
    for (std::string_view url : urls) {
        if (IsJavascriptUrl(url) && url.find(variable) != std::string_view::npos)
            asked = true;
    }
    return asked;
}

std::optional<std::string> SubstituteQuery(const Request& req, std::string_view code) {
    if (req.query.empty()) return std::nullopt;
    const std::string query = CutToWidth(req.query, width::kUrl);
    std::string result;
    bool first = true;
    ForEachQueryPair(query, [&](std::string_view name, std::string_view value) {
        if (!first) result += '&';
        first = false;
        result += name;
        result += '=';
        const Variable* known = nullptr;
        for (const Variable& v : kVariables)
            if (IEquals(value, v.name)) known = &v;
        // Every value set in is encoded whole: a name or field holding "&",
        // "#" or "%" can then never add a parameter or change another one.
        if (known != nullptr) {
            result += QueryEncode(RawValue(req, *known, code), width::kValueHolder - 1);
        } else if (!value.empty() && value.front() == '!') {
            // Only the server's variables: the process environment would show
            // the server's own settings (often secrets) to any client.
            const std::string variable(value.substr(1));
            // Sign-in headers never leave in a redirect.
            result += IStartsWith(variable, qxkit::kCredentialVariablePrefix)
                          ? QueryEncode(kUnavailable)
                          : QueryEncode(req.VariableOrMarker(variable.c_str()));
        } else {
            result += value;
        }
    });
    return CutQuery(std::move(result));
}

std::string SubstituteInUrl(const Request& req, std::string_view url, std::string_view code) {
    std::string text = CutToWidth(url, width::kUrl);
    if (text.find('!') == std::string::npos) return text;
    for (const Variable& v : kVariables) {
        std::size_t at = text.find(v.name);
        if (at == std::string::npos) continue;
        // Made safe for a quoted script string; the browser percent-decodes a
        // "javascript:" URL before it runs it, so "%" is escaped as well.
        const std::string value = ScriptStringEscape(RawValue(req, v, code),
                                                     width::kDoubledValue - 1,
                                                     width::kValueHolder - 1);
        text = CutUrl(text.substr(0, at) + value + text.substr(at + std::string_view(v.name).size()));
    }
    return text;
}

std::string ComposeRedirectUrl(std::string_view url, const std::string& formFields,
                               const std::optional<std::string>& query) {
    std::string final(url);
    if (!query || IsJavascriptUrl(url)) return final;
    final += '?';
    final += *query;
    if (!formFields.empty()) {
        final += '&';
        final += formFields;
    }
    return final;
}

void ComposeRedirect(const Request& req, std::string_view url, const std::string& formFields,
                     const std::optional<std::string>& query) {
    SendRedirect(req, SignedRedirectUrl(req, ComposeRedirectUrl(url, formFields, query)));
}

void ErrorRedirect(const Request& req, const std::string& errorUrl, std::string_view code) {
    // A "javascript:" address is sent without a query: none is built for it.
    ComposeRedirect(req, errorUrl, req.info.FormFields,
                    IsJavascriptUrl(errorUrl) ? std::nullopt : SubstituteQuery(req, code));
}

}  // namespace qxl
