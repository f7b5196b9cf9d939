// SPDX-License-Identifier: Apache-2.0
// The redirect that ends every upload: the configured URL plus the request's
// query string with the upload variables replaced, and the form fields.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "request/request.h"

namespace qxl {

// The request's query string rebuilt with each value that names an upload
// variable ("!QXL_UPLOAD_STATUS", ...) replaced, and each other "!NAME" value
// replaced by the server variable NAME ("[Unavailable]" when the server has
// none). nullopt when the request has no query string.
std::optional<std::string> SubstituteQuery(const Request& req, std::string_view code);

// For "javascript:" URLs: the first occurrence of each variable name inside
// the URL replaced by its value, backslashes doubled.
std::string SubstituteInUrl(const Request& req, std::string_view url, std::string_view code);

// The final URL: url?query&fields, url?query, or url alone without a query.
std::string ComposeRedirectUrl(std::string_view url, const std::string& formFields,
                               const std::optional<std::string>& query);

// Composes and sends the redirect.
void ComposeRedirect(const Request& req, std::string_view url, const std::string& formFields,
                     const std::optional<std::string>& query);

// The redirect for a spooling failure: the query substituted with the code,
// never inside a "javascript:" URL.
void ErrorRedirect(const Request& req, const std::string& errorUrl, std::string_view code);

bool IsJavascriptUrl(std::string_view url);

// The redirect URL as it goes out: with a SignKey configured, one more
// parameter, last: qxl_sig=<unix seconds>.<64 lowercase hex>, the hex being
// HMAC-SHA256 under the key over "<unix seconds>." followed by the URL up to
// (not including) the "?" or "&" that introduces qxl_sig. A "javascript:"
// URL, which carries no query, is left as it is.
std::string SignedRedirectUrl(const Request& req, std::string url);
inline constexpr std::string_view kSignatureParameter = "qxl_sig";

// The variable that carries the last stored file's SHA-256.
inline constexpr const char* kFileSha256Variable = "!QXL_FILE_SHA256";
// The variable that carries the last file part's stored name without its
// folder, empty when no file of that part stays (as the JSON answer's
// stored_name): a result page can name the file without learning a path.
inline constexpr const char* kStoredNameVariable = "!QXL_STORED_NAME";

// Whether the upload's answer can show the variable, so that the parser
// must prepare it: a query value names it (as SubstituteQuery sees it), or
// one of the configured "javascript:" URLs holds it (as SubstituteInUrl
// sees it).
bool AsksForVariable(std::string_view variable, const char* query,
                     std::initializer_list<std::string_view> urls);

}  // namespace qxl
