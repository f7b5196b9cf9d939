// SPDX-License-Identifier: Apache-2.0
#include "kit/s3_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "kit/ascii.h"
#include "kit/curl_support.h"
#include "kit/percent_encoding.h"

namespace qxkit {
namespace {

// Sends signed requests to an S3-compatible store over one reused libcurl handle and picks values
// out of XML answers. Send sets the handle up afresh; PerformCurl then drives callbacks that share
// one Exchange: SendBody takes the request body from it, KeepBody and KeepHeader fill the answer
// it points to. Exchange owns neither, so both must outlive the transfer. The XML helpers work on
// a body afterwards: S3XmlElements cuts out raw element text, S3XmlText decodes it and S3XmlFirst
// combines the two.
struct Exchange {
    std::string_view body;  // what is still to be sent
    S3Answer* answer;
};

size_t SendBody(char* into, size_t size, size_t count, void* state) {
    Exchange& exchange = *static_cast<Exchange*>(state);
    const size_t n = std::min(size * count, exchange.body.size());
    std::copy_n(exchange.body.data(), n, into);
    // Moves the view on so that the next call continues there; once it is empty the callback
    // returns 0, which libcurl reads as the end of the body.
    exchange.body.remove_prefix(n);
    return n;
}

size_t KeepBody(char* data, size_t size, size_t count, void* state) {
    std::string& body = static_cast<Exchange*>(state)->answer->body;
    body.append(data, std::min(size * count, kS3KeptAnswerBytes - std::min(kS3KeptAnswerBytes, body.size())));
    // Bytes past the limit are dropped but still reported as taken, or libcurl would abort the
    // transfer.
    return size * count;
}

size_t KeepHeader(char* data, size_t size, size_t count, void* state) {
    std::string_view line(data, size * count);
    const size_t colon = line.find(':');
    // A line without a colon, such as the blank one that closes the headers, is no field and is
    // skipped.
    if (colon != std::string_view::npos) {
        std::string name(line.substr(0, colon));
        // HTTP header names ignore case; storing them in lower case lets Header compare exactly.
        for (char& c : name) c = ToLowerAscii(c);
        std::string_view value = TrimBlanks(line.substr(colon + 1));
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
        static_cast<Exchange*>(state)->answer->headers.emplace_back(std::move(name), std::string(value));
    }
    return size * count;
}

bool Unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

}  // namespace

std::string S3Answer::Header(std::string_view lowerName) const {
    // The first of several headers with the same name wins.
    for (const auto& [name, value] : headers)
        if (name == lowerName) return value;
    return {};
}

std::string S3EncodeKey(std::string_view key) {
    // "a b/c+d" becomes "a%20b/c%2Bd"; in S3QueryValue the slash would become %2F as well.
    return PercentEncode(key, [](unsigned char c) { return Unreserved(c) || c == '/'; });
}

std::string S3QueryValue(std::string_view value) { return PercentEncode(value, Unreserved); }

S3Client::S3Client(S3Bucket bucket) : bucket_(std::move(bucket)) {
    InitCurl();
    curl_ = curl_easy_init();
    if (curl_ == nullptr) throw std::runtime_error("libcurl could not make a handle");
}

S3Client::~S3Client() { curl_easy_cleanup(static_cast<CURL*>(curl_)); }

std::string S3Client::UrlOf(std::string_view key, std::string_view query) const {
    std::string url;
    const std::string& endpoint = bucket_.endpoint;
    if (bucket_.pathStyle) {
        url = endpoint + "/" + bucket_.bucket;
    } else {
        const size_t host = endpoint.find("://");
        // The bucket goes right after the scheme, as the first label of the host name; an endpoint
        // without a scheme gets it at the very start.
        const size_t at = host == std::string::npos ? 0 : host + 3;
        url = endpoint.substr(0, at) + bucket_.bucket + "." + endpoint.substr(at);
    }
    url += "/" + S3EncodeKey(key);
    if (!query.empty()) url += "?" + std::string(query);
    return url;
}

S3Answer S3Client::Send(std::string_view method, std::string_view key, std::string_view query,
                        const S3Headers& headers, std::string_view body, std::string_view payloadSha256) {
    CURL* curl = static_cast<CURL*>(curl_);
    // Clears what the last request set but keeps the open connection. Without it, the NOBODY of a
    // HEAD would carry over into the next GET.
    curl_easy_reset(curl);
    S3Answer answer;
    Exchange exchange{body, &answer};
    CurlHeaderList lines;
    // No "Expect:" line to turn 100-continue off: libcurl would sign the
    // empty header it never sends, and the signature would not match.
    lines.Add("x-amz-content-sha256: " + std::string(payloadSha256));
    if (!bucket_.sessionToken.empty()) lines.Add("x-amz-security-token: " + bucket_.sessionToken);
    for (const auto& [name, value] : headers) lines.Add(name + ": " + value);
    const std::string url = UrlOf(key, query);
    const std::string signing = "aws:amz:" + bucket_.region + ":s3";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(bucket_.timeout.count()));
    // A whole-request deadline would have to fit the largest part on the
    // slowest link; a stall is what is given up on.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, bucket_.lowSpeedBytes);
    // Whole seconds, at least one: 500 ms would divide down to 0, which switches the stall check
    // off. The default of 30,000 ms gives 30.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(std::max<int64_t>(1, bucket_.timeout.count() / 1000)));
    curl_easy_setopt(curl, CURLOPT_AWS_SIGV4, signing.c_str());
    curl_easy_setopt(curl, CURLOPT_USERNAME, bucket_.accessKey.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, bucket_.secretKey.c_str());
    // Handed over only after the last Add, because the first line added changes the list pointer
    // from null.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, lines.list);
    const std::string verb(method);
    if (verb == "HEAD") {
        // Makes the request a HEAD and keeps libcurl from waiting for a body that its
        // Content-Length may announce.
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (verb == "PUT" || verb == "POST") {
        // UPLOAD streams the body through SendBody and makes the request a PUT; a POST goes the
        // same way and replaces just the verb.
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, SendBody);
        curl_easy_setopt(curl, CURLOPT_READDATA, &exchange);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(body.size()));
        if (verb == "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "POST");
    } else if (verb != "GET") {
        // For other verbs, such as DELETE, only the method word changes and the body argument is
        // not sent.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, verb.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, KeepBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, KeepHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Quaxel-S3");
    answer.error = PerformCurl(curl);
    if (!answer.error.empty()) {
        // Headers and part of a body may already be in the answer when a transfer breaks off, so
        // go by the error or the status.
        answer.status = 0;
        return answer;
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    // An HTTP failure such as 404 leaves error empty; Ok and the status tell it.
    return answer;
}

std::vector<std::string_view> S3XmlElements(std::string_view xml, std::string_view tag) {
    std::vector<std::string_view> found;
    // The whole tag has to match, so an opening tag with attributes is not found.
    const std::string open = "<" + std::string(tag) + ">";
    const std::string close = "</" + std::string(tag) + ">";
    size_t at = 0;
    while ((at = xml.find(open, at)) != std::string_view::npos) {
        const size_t start = at + open.size();
        const size_t end = xml.find(close, start);
        if (end == std::string_view::npos) break;
        // The pieces are views into xml and are valid only as long as its buffer is.
        found.push_back(xml.substr(start, end - start));
        at = end + close.size();
    }
    return found;
}

std::string S3XmlText(std::string_view text) {
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        bool decoded = false;
        for (const auto& [entity, byte] : kEntities) {
            if (text.substr(i).starts_with(entity)) {
                out += byte;
                // Steps past the whole entity, so its result is not decoded again: "&amp;lt;"
                // gives "&lt;", not "<".
                i += entity.size();
                decoded = true;
                break;
            }
        }
        if (decoded) continue;
        // &#NN; and &#xHH; (S3 writes control bytes of a key so)
        const size_t semicolon = text.find(';', i);
        // The distance limit keeps a stray "&#" from pairing with a semicolon far away; in
        // "&#x41;" it is 5.
        if (text.substr(i).starts_with("&#") && semicolon != std::string_view::npos && semicolon - i <= 8) {
            const bool hex = i + 2 < text.size() && (text[i + 2] == 'x' || text[i + 2] == 'X');
            const std::string digits(text.substr(i + (hex ? 3 : 2), semicolon - i - (hex ? 3 : 2)));
            char* end = nullptr;
            const unsigned long value = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
            // Only values below 0x80 fit one byte of UTF-8. "&#65;" gives "A"; a larger or
            // malformed reference stays as written.
            if (!digits.empty() && end != nullptr && *end == '\0' && value < 0x80) {
                out += char(value);
                i = semicolon + 1;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

std::string S3XmlFirst(std::string_view xml, std::string_view tag) {
    const std::vector<std::string_view> found = S3XmlElements(xml, tag);
    return found.empty() ? std::string() : S3XmlText(found.front());
}

}  // namespace qxkit
