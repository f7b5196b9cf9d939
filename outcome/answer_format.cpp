// SPDX-License-Identifier: Apache-2.0
#include "outcome/answer_format.h"

#include <optional>

#include "common/text.h"

namespace qxl {
namespace {

// Decides between JSON and HTML from an Accept header. PrefersJson asks QualityOf once for each of
// the two types; QualityOf walks the comma-separated ranges, reads their q values through
// ParseQuality and keeps the best match. Qualities are whole thousandths, so that comparing them
// for equality is exact.
constexpr int kFullQuality = 1000;  // q in thousandths

std::string_view TrimBlanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A qvalue: "0", "0.5", "1.000"; at most three decimals, at most 1.
std::optional<int> ParseQuality(std::string_view text) {
    if (text.empty() || (text[0] != '0' && text[0] != '1')) return std::nullopt;
    // "0.85" starts at 0, then adds 8 * 100 and 5 * 10, giving 850.
    int value = (text[0] - '0') * kFullQuality;
    if (text.size() == 1) return value;
    // Five characters leave room for three decimals at most, so scale is still 1 at the last
    // digit. "1." passes with no decimals and counts as 1000.
    if (text[1] != '.' || text.size() > 5) return std::nullopt;
    int scale = kFullQuality / 10;
    for (char c : text.substr(2)) {
        if (c < '0' || c > '9') return std::nullopt;
        value += (c - '0') * scale;
        scale /= 10;
    }
    // The first digit alone does not bound the value: "1.001" adds up to 1001 and is refused here.
    if (value > kFullQuality) return std::nullopt;
    return value;
}

struct Match {
    int specificity = -1;  // -1 none, 0 */*, 1 type/*, 2 type/subtype
    int quality = 0;
};

// The quality that the Accept value gives type/subtype.
Match QualityOf(std::string_view accept, std::string_view type, std::string_view subtype) {
    Match best;
    while (!accept.empty()) {
        const std::size_t comma = accept.find(',');
        std::string_view range = accept.substr(0, comma);
        accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);

        const std::size_t semicolon = range.find(';');
        std::string_view media = TrimBlanks(range.substr(0, semicolon));
        std::string_view params =
            semicolon == std::string_view::npos ? std::string_view() : range.substr(semicolon + 1);
        const std::size_t slash = media.find('/');
        // Also skips the empty pieces that doubled or trailing commas leave.
        if (slash == std::string_view::npos) continue;
        const std::string_view rangeType = media.substr(0, slash);
        const std::string_view rangeSubtype = media.substr(slash + 1);

        int specificity;
        if (rangeType == "*" && rangeSubtype == "*") {
            specificity = 0;
        } else if (IEquals(rangeType, type) && rangeSubtype == "*") {
            specificity = 1;
        } else if (IEquals(rangeType, type) && IEquals(rangeSubtype, subtype)) {
            specificity = 2;
        } else {
            continue;
        }

        // A range without a q parameter counts in full. Other parameters, such as charset, are
        // ignored, and if q is repeated the last one decides.
        std::optional<int> quality = kFullQuality;
        while (!params.empty()) {
            const std::size_t next = params.find(';');
            const std::string_view param = TrimBlanks(params.substr(0, next));
            params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
            const std::size_t equals = param.find('=');
            if (equals == std::string_view::npos) continue;
            if (IEquals(TrimBlanks(param.substr(0, equals)), "q"))
                quality = ParseQuality(TrimBlanks(param.substr(equals + 1)));
        }
        if (!quality) continue;
        if (specificity > best.specificity) best = {specificity, *quality};
    }
    if (best.specificity < 0) best.quality = 0;
    return best;
}

}  // namespace

bool PrefersJson(std::string_view accept) {
    const Match json = QualityOf(accept, "application", "json");
    const Match html = QualityOf(accept, "text", "html");
    if (json.quality == 0) return false;
    if (json.quality != html.quality) return json.quality > html.quality;
    return json.specificity > html.specificity;
}

bool PrefersJson(const Request& req) {
    return PrefersJson(req.Variable("HTTP_ACCEPT").value_or(""));
}

}  // namespace qxl
