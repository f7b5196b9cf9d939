#include "outcome/redirect.h"

#include <array>

#include "common/text.h"
#include "common/widths.h"
#include "outcome/answer.h"

namespace qxl {
namespace {

enum class Form { Escaped, Plain };

struct Variable {
    const char* name;
    std::string UploadInfo::*field;  // nullptr: the log file or the code
    Form form;
};

// In the order the "javascript:" substitution applies them.
constexpr std::array<Variable, 8> kVariables{{
    {"!QXL_LOCAL_FILENAME", &UploadInfo::LocalFilename, Form::Escaped},
    {"!QXL_TARGET_DIRECTORY", &UploadInfo::TargetDirectory, Form::Escaped},
    {"!QXL_REMOTE_FILENAME", &UploadInfo::RemoteFilename, Form::Escaped},
    {"!QXL_LOG_FILENAME", nullptr, Form::Escaped},
    {"!QXL_UPLOAD_STATUS", nullptr, Form::Plain},
    {"!QXL_UPLOAD_ID", &UploadInfo::UploadId, Form::Plain},
    {"!QXL_LOCAL_FILESIZE", &UploadInfo::LocalFilesize, Form::Plain},
    {kFileSha256Variable, &UploadInfo::FileSha256, Form::Plain},
}};

std::string RawValue(const Request& req, const Variable& v, std::string_view code) {
    if (v.field != nullptr) return req.info.*(v.field);
    if (v.form == Form::Escaped) return req.settings.LogFile;
    return std::string(code);
}

std::string CutUrl(std::string text) { return CutToWidth(text, width::kUrl); }

}  // namespace

bool IsJavascriptUrl(std::string_view url) { return IStartsWith(url, "javascript:"); }

bool AsksForChecksum(const char* query, std::initializer_list<std::string_view> urls) {
    bool asked = false;
    if (query != nullptr) {
        ForEachQueryPair(CutToWidth(query, width::kUrl),
                         [&](std::string_view, std::string_view value) {
                             if (IEquals(value, kFileSha256Variable)) asked = true;
                         });
    }
    for (std::string_view url : urls) {
        if (IsJavascriptUrl(url) && url.find(kFileSha256Variable) != std::string_view::npos)
            asked = true;
    }
    return asked;
}

std::optional<std::string> SubstituteQuery(const Request& req, std::string_view code) {
    const char* raw = req.ecb->lpszQueryString;
    if (raw == nullptr || *raw == '\0') return std::nullopt;
    const std::string query = CutToWidth(raw, width::kUrl);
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
        if (known != nullptr) {
            std::string text = RawValue(req, *known, code);
            result += known->form == Form::Escaped ? EscapeSpaces(text) : text;
        } else if (!value.empty() && value.front() == '!') {
            // Only the server's variables: the process environment would show
            // the server's own settings (often secrets) to any client.
            const std::string variable(value.substr(1));
            result += GetServerValueOrMarker(req.ecb, variable.c_str());
        } else {
            result += value;
        }
    });
    return CutUrl(std::move(result));
}

std::string SubstituteInUrl(const Request& req, std::string_view url, std::string_view code) {
    std::string text = CutToWidth(url, width::kUrl);
    if (text.find('!') == std::string::npos) return text;
    for (const Variable& v : kVariables) {
        std::size_t at = text.find(v.name);
        if (at == std::string::npos) continue;
        std::string value = CutToWidth(DoubleBackslashes(RawValue(req, v, code)), width::kDoubledValue);
        if (v.form == Form::Escaped) value = EscapeSpaces(value);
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
    SendRedirect(req.ecb, ComposeRedirectUrl(url, formFields, query));
}

void ErrorRedirect(const Request& req, const std::string& errorUrl, std::string_view code) {
    // A "javascript:" address is sent without a query: none is built for it.
    ComposeRedirect(req, errorUrl, req.info.FormFields,
                    IsJavascriptUrl(errorUrl) ? std::nullopt : SubstituteQuery(req, code));
}

}  // namespace qxl
