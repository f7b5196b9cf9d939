// SPDX-License-Identifier: Apache-2.0
#include "check/config_check.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>

#include "check/nearest_name.h"
#include "readiness/storage_check.h"
#include "common/extension_types.h"
#include "common/text.h"
#include "config/config_keys.h"
#include "config/policy.h"
#include "kit/hmac_signing.h"
#include "platform/file.h"
#include "platform/profile.h"
#include "readiness/state_places.h"

namespace qxl::check {
namespace {

// Shorter sign keys are guessed too easily to trust a signed redirect.
constexpr std::size_t kShortestSignKey = 16;

using platform::ProfileLine;

// The names are gathered from key::kAll in the order they first occur there, each once, so a
// section added to that table is known here without further work. The static local is filled on
// the first call, and the returned reference stays valid for the rest of the run.
const std::vector<std::string>& SectionNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const ConfigKey* k : key::kAll)
            if (std::find(out.begin(), out.end(), k->section) == out.end()) out.push_back(k->section);
        return out;
    }();
    return names;
}

// The result points at the table's own ConfigKey, so it can be compared by address with the named
// keys. Section and name must both match, letter case aside; a known name in the wrong section
// gives nullptr, and KeyLine then explains it.
const ConfigKey* KnownKey(std::string_view section, std::string_view name) {
    for (const ConfigKey* k : key::kAll)
        if (IEquals(k->section, section) && IEquals(k->name, name)) return k;
    return nullptr;
}

// Gives back the table's spelling, not the file's, so a line under [REDIRECTION] is reported with
// [Redirection].
std::optional<std::string> KnownSection(std::string_view section) {
    for (const std::string& s : SectionNames())
        if (IEquals(s, section)) return s;
    return std::nullopt;
}

// Changes A to Z alone, whatever the locale, so the bytes of UTF-8 characters outside ASCII pass
// through untouched.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// A value as the author wrote it, shortened for a sentence.
// Whether a type of the text is followed at once by the dot of the next.
bool TypesAbut(std::string_view text) {
    // The search starts at 1 because a dot at the front opens the first type and joins nothing. In
    // ".EXE.COM" the dot at index 4 has E before it and C after it, so the answer is true. The
    // size test keeps text[dot + 1] in range when the text ends in a dot.
    for (std::size_t dot = text.find('.', 1); dot != std::string_view::npos; dot = text.find('.', dot + 1))
        if (IsTypeCharacter(text[dot - 1]) && dot + 1 < text.size() && IsTypeCharacter(text[dot + 1]))
            return true;
    return false;
}

// The limit counts bytes and the ellipsis comes on top of it: a value of 60 bytes is shown whole,
// one of 61 as its first 60 and the ellipsis.
std::string Shown(std::string_view value) {
    constexpr std::size_t kShown = 60;
    return value.size() <= kShown ? std::string(value) : std::string(value.substr(0, kShown)) + "…";
}

// One sign may lead, then at least one digit must follow and nothing else: "+5" and "-1" pass,
// while "", "-" and "10MB" do not. The size of the number is not judged, so Numbers can tell a
// badly written value from one that is too large.
bool PlainInteger(std::string_view v) {
    std::size_t i = (!v.empty() && (v[0] == '+' || v[0] == '-')) ? 1 : 0;
    if (i == v.size()) return false;
    for (; i < v.size(); ++i)
        if (v[i] < '0' || v[i] > '9') return false;
    return true;
}

// What a number with a unit was probably meant to be ("10MB" -> 10000000).
std::optional<int64_t> MeantBytes(std::string_view value) {
    const int64_t number = LeadingInt64(value);
    std::size_t i = 0;
    while (i < value.size() && ((value[i] >= '0' && value[i] <= '9') || value[i] == '+')) ++i;
    // In "10 MB" the digits end at index 2, and " MB" becomes "mb" once lowered and freed of
    // blanks. A minus sign is not skipped as a plus is, so "-5MB" leaves "-5mb", which matches no
    // unit.
    std::string unit = Lower(value.substr(i));
    unit.erase(std::remove(unit.begin(), unit.end(), ' '), unit.end());
    static const std::pair<const char*, int64_t> kUnits[] = {
        {"k", 1000},           {"kb", 1000},       {"kib", 1024},
        {"m", 1000000},        {"mb", 1000000},    {"mib", 1048576},
        {"g", 1000000000},     {"gb", 1000000000}, {"gib", 1073741824},
    };
    // The bound is tested before the multiplication because signed overflow is undefined. For "gb"
    // it is 9223372036, so "10000000000GB" gives nullopt instead of a wrapped number. Zero gives
    // nullopt too, and so does a number without a unit.
    for (const auto& [name, factor] : kUnits)
        if (unit == name && number > 0 && number < INT64_MAX / factor) return number * factor;
    return std::nullopt;
}

bool AbsoluteUrl(std::string_view url) {
    const std::size_t colon = url.find("://");
    if (colon == std::string_view::npos || colon == 0) return false;
    const char first = url[0];
    if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return false;
    for (char c : url.substr(0, colon))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '.' || c == '-'))
            return false;
    return true;
}

// The path with "." and ".." resolved by the file system when it exists,
// else as written without a trailing slash.
std::string Canonical(const std::string& path) {
    // With a null second argument realpath allocates the result itself, so it is copied and then
    // released with free. A null return, as for a folder that does not exist yet, leads to the
    // fallback below, which turns "/srv/up//" into "/srv/up" but leaves a lone "/" alone.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        std::string out(real);
        std::free(real);
        return out;
    }
    std::string out = path;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// dir and a URL path below it as one path, with one slash between them.
std::string JoinPath(std::string dir, std::string_view below) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    while (!below.empty() && below.front() == '/') below.remove_prefix(1);
    // A below made of slashes alone is empty by now, so dir comes back with nothing added. The
    // root is the one dir that still ends in a slash here: "/" and "/a" give "/a", while "/srv/"
    // and "/a" give "/srv/a".
    if (below.empty()) return dir;
    return dir + (dir == "/" ? "" : "/") + std::string(below);
}

// Holds the configuration in two forms: as lines, for line numbers and the text as written, and as
// a Policy, for what takes effect. The checks set one against the other and add findings. None of
// them reads what another has added, so their order in Run matters only for findings that share a
// line.
class Checker {
public:
    Checker(const std::string& path, const std::string& text, const CheckOptions& options)
        : path_(path),
          options_(options),
          lines_(platform::ScanProfileLines(text)),
          entries_(platform::ParseProfileEntries(text)),
          policy_(ParsePolicy(entries_)) {}

    std::vector<Finding> Run() {
        Structure();
        Widths();
        Numbers();
        Switches();
        OffWordsAndPaths();
        ExtensionLists();
        Folders();
        CounterFile();
        UploadIdFile();
        Redirects();
        Secrets();
        Origins();
        ProgressServed();
        Actions();
        // The problem is placed on the StorageKind line, or among the file-wide findings when that
        // key is not set.
        if (std::optional<std::string> storage = readiness::StorageProblem(path_))
            Add(NumberOf(key::StorageKind), std::move(*storage));
        // The sort has to be stable: one line can have several findings, and they keep the order
        // in which the checks added them.
        std::stable_sort(findings_.begin(), findings_.end(), [](const Finding& a, const Finding& b) {
            // File-wide findings (no line) come after the numbered ones.
            const int la = a.line == 0 ? INT_MAX : a.line;
            const int lb = b.line == 0 ? INT_MAX : b.line;
            return la < lb;
        });
        // findings_ is a member, so a plain return would copy it. The move leaves it without its
        // content, so one Checker serves for one Run.
        return std::move(findings_);
    }

private:
    void Add(int line, std::string text) { findings_.push_back({line, std::move(text)}); }

    // The text the extension reads, from the same parse as its policy.
    std::string Read(const ConfigKey& k) const {
        // An unset key yields its default here, so checks that must stay silent about unset keys
        // ask LineOf first.
        return platform::LookUpProfileEntry(entries_, k.section, k.name, k.defaultValue, k.width);
    }

    // The line the extension reads the key from: the first such key line
    // inside a section of that name. nullptr when the key is not set.
    const ProfileLine* LineOf(const ConfigKey& k) const {
        // The pointer leads into lines_, which is not changed after construction; adding to that
        // vector later would leave such pointers dangling.
        for (const ProfileLine& l : lines_)
            if (l.kind == ProfileLine::Kind::Key && l.inSection && IEquals(l.section, k.section) &&
                IEquals(l.key, k.name))
                return &l;
        return nullptr;
    }
    int NumberOf(const ConfigKey& k) const {
        const ProfileLine* l = LineOf(k);
        return l ? l->number : 0;
    }
    std::string Written(const ConfigKey& k) const {
        const ProfileLine* l = LineOf(k);
        // The string that Read returns is a temporary that lives until the end of this whole
        // expression, by which time Shown has made its copy. Keeping the string_view in a variable
        // of its own would leave it dangling.
        return std::string(k.name) + "=" + Shown(l ? l->value : std::string_view(Read(k)));
    }

    bool ProgressOn() const { return policy_.progressPage; }
    bool Numbered() const { return policy_.prefixFiles; }

    void Structure() {
        std::set<std::string> seen;
        std::vector<std::pair<std::string, int>> firstLine;
        // Tells whether the heading last passed is known. Keys under an unknown heading get no
        // findings of their own, since the heading's finding already counts them.
        bool sectionKnown = true;
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            const ProfileLine& l = lines_[i];
            switch (l.kind) {
                case ProfileLine::Kind::Section: {
                    sectionKnown = KnownSection(l.section).has_value();
                    if (sectionKnown) break;
                    int keys = 0;
                    // Looks ahead to the next heading or the end of the file and adds 1 for each
                    // key line; comments and stray lines add 0. Three keys give " Its 3 keys are
                    // ignored.", and a single key has its own wording.
                    for (std::size_t j = i + 1; j < lines_.size() &&
                                                lines_[j].kind != ProfileLine::Kind::Section;
                         ++j)
                        keys += lines_[j].kind == ProfileLine::Kind::Key;
                    std::string text = "[" + Shown(l.section) + "] is not a section the extension reads";
                    if (auto near = NearestName(l.section, SectionNames()))
                        text += "; did you mean [" + *near + "]?";
                    text += keys == 0 ? "." : keys == 1 ? " Its key is ignored."
                                                        : Format(" Its %d keys are ignored.", keys);
                    Add(l.number, text);
                    break;
                }
                case ProfileLine::Kind::Key:
                    if (!l.inSection) {
                        Add(l.number, Shown(l.key) + "=" + Shown(l.value) +
                                          " stands before any [section] and is ignored.");
                    } else if (sectionKnown) {
                        // The same set serves the whole file, so a key repeated under a second
                        // heading of the same name is found as well.
                        KeyLine(l, seen);
                    }
                    break;
                case ProfileLine::Kind::Other:
                    Add(l.number, "\"" + Shown(l.value) +
                                      "\" is neither a [section], a Key=Value line nor a comment; "
                                      "it is ignored.");
                    break;
                default:
                    break;
            }
        }
    }

    void KeyLine(const ProfileLine& l, std::set<std::string>& seen) {
        const ConfigKey* k = KnownKey(l.section, l.key);
        if (k == nullptr) {
            // Dereferenced without a test because Structure calls KeyLine only for lines whose
            // section KnownSection has found. Another caller would have to keep to that.
            const std::string section = *KnownSection(l.section);
            // A known name in the wrong section is looked for before similar spellings, as an
            // exact name is the surer hint. The lookup above failed for this section, so a match
            // belongs to another one; if several sections have the name, the first in kAll is
            // reported.
            for (const ConfigKey* other : key::kAll) {
                if (IEquals(other->name, l.key)) {
                    Add(l.number, std::string(other->name) + " belongs in [" + other->section +
                                      "]; in [" + section + "] it is ignored.");
                    return;
                }
            }
            std::vector<std::string> here, everywhere;
            for (const ConfigKey* c : key::kAll) {
                (IEquals(c->section, section) ? here : everywhere).push_back(c->name);
            }
            std::string text = Shown(l.key) + " is not a key of [" + section + "]";
            // Names of the line's own section come first. The other sections are searched only
            // when none of these is near, and the message then adds the section, because the line
            // would have to move as well.
            if (auto near = NearestName(l.key, here)) {
                text += "; did you mean " + *near + "?";
            } else if (auto far = NearestName(l.key, everywhere)) {
                // Dereferenced below without a test. This holds as long as NearestName gives back
                // one of the names it was handed, in the same spelling, since those names come
                // from the same table.
                const ConfigKey* found = nullptr;
                for (const ConfigKey* c : key::kAll)
                    if (*far == c->name) found = c;
                text += "; did you mean " + *far + " (in [" + found->section + "])?";
            }
            Add(l.number, text + " The line is ignored.");
            return;
        }
        // Built from the table's spelling, so differently capitalised lines for one key give one
        // id. The newline keeps the two parts from running into each other: without it, section
        // "ab" with key "c" and section "a" with key "bc" would look the same.
        const std::string id = Lower(k->section) + "\n" + Lower(k->name);
        if (!seen.insert(id).second) {
            Add(l.number, Format("%s is set again (first on line %d); only the first is read, "
                                 "this line is ignored.",
                                 k->name, NumberOf(*k)));
        }
    }

    void Widths() {
        // A switch's cut value is explained with the switch.
        const ConfigKey* const switches[] = {&key::UploadStatus, &key::EnableDump, &key::CreateSubDir,
                                             &key::PrefixFiles, &key::SendMail, &key::MailUUAttFile,
                                             &key::MailUUAttType};
        for (const ConfigKey* k : key::kAll) {
            // The search compares addresses, which works because kAll holds pointers to the same
            // key objects that the array above lists.
            if (std::find(std::begin(switches), std::end(switches), k) != std::end(switches)) continue;
            const ProfileLine* l = LineOf(*k);
            // One place of the width is not available for text: with a width of 16, a value of 15
            // characters draws no finding and one of 16 does.
            if (l != nullptr && l->value.size() > k->width - 1)
                Add(l->number, Format("%s is %zu characters long; only its first %zu are read.",
                                      k->name, l->value.size(), k->width - 1));
        }
    }

    void Numbers() {
        // The key is held by reference because the tests below recognise a key by its address;
        // with a copy, none of them would match.
        struct Number {
            const ConfigKey& key;
            const char* unit;
        };
        const Number numbers[] = {
            {key::Maxsize, " bytes"},
            {key::FreeSpace, " bytes"},
            {key::MaxFiles, " files"},
            {key::MaxFields, " fields"},
            {key::MailPort, ""},
            {key::VirusScanTimeout, " seconds"},
            {key::ResumableExpiry, " seconds"},
            {key::ResumableMaxChunk, " bytes"},
            {key::WebhookRetryFor, " seconds"},
            {key::WebhookTimeout, " seconds"},
            {key::WebhookMaxPending, " events"},
            {key::AuthorizeTimeout, " seconds"},
            {key::ResumableMaxPerClient, " uploads"},
            {key::ResumableMaxUnfinished, " uploads"},
            {key::Counter, ""},
        };
        for (const Number& n : numbers) {
            const ProfileLine* l = LineOf(n.key);
            if (l == nullptr) continue;
            const std::string value = Read(n.key);
            // Read by the extension's own rule for the key.
            const NumberRule& rule = n.key.rule.numberRule;
            const int64_t read = NumberRead(rule, value);
            const bool partLimit = &n.key == &key::MaxFiles || &n.key == &key::MaxFields;
            // Zero lifts the limit for Maxsize, and zero or less lifts it for MaxFiles and
            // MaxFields. A Maxsize below 0 does the opposite and refuses every upload, so it must
            // not be shown as "no limit".
            const bool noLimit = (&n.key == &key::Maxsize && read == 0) || (partLimit && read <= 0);
            if (!PlainInteger(value)) {
                std::string text = Format("%s is read as %lld%s%s: only a number's leading digits count.",
                                          Written(n.key).c_str(), static_cast<long long>(read), n.unit,
                                          noLimit ? " (no limit)" : "");
                // For "10MB" MeantBytes gives 10000000, so the advice reads "e.g.
                // Maxsize=10000000". Keys with an empty unit, MailPort and Counter, get no such
                // advice.
                if (auto meant = MeantBytes(value); meant && *n.unit != '\0')
                    text += Format(" Write the number in full, e.g. %s=%lld.", n.key.name,
                                   static_cast<long long>(*meant));
                Add(l->number, text);
            } else if (!rule.wide && read != LeadingInt64(value)) {
                Add(l->number, Format("%s is beyond the largest number the extension reads; it is "
                                      "read as %lld%s.",
                                      Written(n.key).c_str(), static_cast<long long>(read), n.unit));
            }
            // This test and the two after it stand outside the chain above, so one line can get a
            // finding for how its number is written and another for what the number does.
            if (&n.key == &key::Maxsize && read < 0)
                Add(l->number, Written(n.key) + " is below 0: every upload is refused.");
            if ((&n.key == &key::ResumableMaxPerClient || &n.key == &key::ResumableMaxUnfinished) &&
                read <= 0)
                Add(l->number, Written(n.key) + " sets no cap: creations of resumable uploads are "
                                                "limited only by the volume's space and inodes.");
            if (&n.key == &key::MailPort && (read < 1 || read > 65535))
                Add(l->number, Written(n.key) + " is not a port number (1 to 65535).");
        }
    }

    void Switches() {
        // What each switch does, in words; the rule is the extension's.
        struct Switch {
            const ConfigKey& key;
            const char* whenOn;
            const char* whenOff;
            const char* rule;
        };
        const Switch switches[] = {
            {key::UploadStatus, "the progress page is on", "the progress page is off",
             "only 1 turns it on"},
            {key::EnableDump, "the /dump page answers", "the /dump page stays off",
             "only 1, written exactly so, turns it on"},
            {key::CreateSubDir, "folders named in an upload's address are created",
             "folders named in an upload's address are not created", "only 1 turns it on"},
            {key::PrefixFiles, "stored names carry the prefix and a number",
             "stored names are the sender's own", "anything but no turns it on"},
            {key::SendMail, "a notice mail is sent", "no mail is sent", "anything but no turns it on"},
            {key::VirusScanWait, "the scan's verdict decides whether an upload stays",
             "the scan is started and not waited for", "anything but no turns it on"},
            {key::MailUUAttFile, "the upload is attached to the mail", "the upload is not attached",
             "anything but no turns it on"},
            {key::MailUUAttType, "attachments are uuencoded", "attachments are sent in base64",
             "only standard selects uuencode"},
            {key::ResumableEnable, "resumable uploads answer at <mount>/files/",
             "resumable uploads are off (<mount>/files is a form upload)", "only yes turns them on"},
            {key::AuthorizeFailOpen, "an upload goes on when the site does not answer",
             "an upload is refused (979) when the site does not answer", "only yes turns it on"},
        };
        for (const Switch& s : switches) {
            const ProfileLine* l = LineOf(s.key);
            if (l == nullptr) continue;
            const std::string value = Read(s.key);
            const SwitchRule& rule = s.key.rule.switchRule;
            auto same = [&](const char* word) { return rule.exact ? value == word : IEquals(value, word); };
            // A line that uses one of the rule's own words needs no explanation. For an exact rule
            // the line's uncut text is compared, so a value that becomes the right word only by
            // being cut to the key's width still gets its finding.
            if (l->value == rule.on || l->value == rule.off || (!rule.exact && (same(rule.on) || same(rule.off))))
                continue;
            // The state comes from SwitchOn, with the words only describing it: UploadStatus=yes
            // gives "the progress page is off (only 1 turns it on)".
            const bool on = SwitchOn(rule, value);
            Add(l->number, Written(s.key) + ": " + (on ? s.whenOn : s.whenOff) + " (" + s.rule + ").");
        }
    }

    // Values that look like "off" but are file names, and paths that depend
    // on the directory the server was started in.
    void OffWordsAndPaths() {
        static const char* const kOffWords[] = {"off", "no", "0", "false", "disabled", "none"};
        for (const ConfigKey* k :
             {&key::TargetDir, &key::LogFile, &key::TraceFile, &key::JsonLogFile, &key::QuaxelDocRoot}) {
            const ProfileLine* l = LineOf(*k);
            if (l == nullptr) continue;
            const std::string value = Read(*k);
            if (value.empty() || value.front() == '/') continue;
            // A trace or JSON log that is switched off writes no file, so its value is not judged
            // as a path. The access log has no such exception, so LogFile=none goes on and is
            // reported as a file named none.
            if ((k == &key::TraceFile && !policy_.tracing) || (k == &key::JsonLogFile && policy_.jsonLogFile.empty()))
                continue;
            const bool logs = k == &key::LogFile || k == &key::TraceFile || k == &key::JsonLogFile;
            // Only the three logs are tested for off words. TargetDir=no therefore falls to the
            // other branch and is reported as a relative path.
            const bool offWord = logs && std::any_of(std::begin(kOffWords), std::end(kOffWords),
                                                     [&](const char* w) { return IEquals(value, w); });
            if (offWord) {
                Add(l->number, Written(*k) + " is a file named " + value +
                                   (k == &key::LogFile       ? ": the access log cannot be switched off."
                                    : k == &key::TraceFile ? ": only none switches tracing off."
                                                           : ": only none switches the JSON log off."));
            } else {
                Add(l->number, Written(*k) + " is a relative path: it depends on the folder the "
                                             "web server was started in. Write it from /.");
            }
        }
    }

    void ExtensionLists() {
        struct List {
            const ConfigKey& key;
            const TypeList& read;
        };
        // Each entry refers to the key and the parsed list without copying them, so the address of
        // list.key still tells RejectExt from AcceptExt below.
        for (const List& list : {List{key::RejectExt, policy_.rejectExt}, List{key::AcceptExt, policy_.acceptExt}}) {
            const ProfileLine* l = LineOf(list.key);
            if (l == nullptr) continue;
            const std::string value = Read(list.key);
            if (list.read.off) continue;
            if (&list.key == &key::AcceptExt && (IEquals(value, "none") || value.empty())) {
                Add(l->number, Written(list.key) + " admits no file at all: only all admits every "
                                                   "type, and a name without an extension matches "
                                                   "no entry.");
                continue;
            }
            // The word all has no leading dot, so without the continue it would be reported a
            // second time as an undotted entry.
            if (&list.key == &key::RejectExt && IEquals(value, "all")) {
                Add(l->number, Written(list.key) + " refuses nothing: all is no type (a type begins "
                                                   "with its dot); none refuses nothing, and "
                                                   "AcceptExt limits the types.");
                continue;
            }
            // Entries without a leading dot match no name; an entry that
            // holds types with nothing between them (.EXE.COM, .TAR.GZ)
            // counts as each of them.
            std::string undotted, runTogether, types;
            for (const std::string& word : TypeListWords(value)) {
                if (!word.empty() && word.front() != '.')
                    undotted += (undotted.empty() ? "" : " ") + word;
                const std::vector<std::string> held = TypesIn(word);
                // Both tests are needed: the word must hold several types, and two of them must
                // touch. ".TAR.GZ" meets both, so the word goes to runTogether, and .TAR and .GZ
                // go to types for the message.
                if (held.size() > 1 && TypesAbut(word)) {
                    runTogether += (runTogether.empty() ? "" : " ") + word;
                    for (const std::string& type : held) types += (types.empty() ? "" : " ") + type;
                }
            }
            if (!undotted.empty())
                Add(l->number, list.key.name + std::string(" lists ") + Shown(undotted) +
                                   " without a leading dot: an entry matches the end of a name from "
                                   "a dot on (.exe matches setup.exe, .tar.gz matches "
                                   "backup.tar.gz), so write each type with its dot.");
            if (!runTogether.empty())
                Add(l->number, list.key.name + std::string(" lists ") + Shown(runTogether) +
                                   ", which reads as several types run together (" + Shown(types) +
                                   "): what stands between types plays no role, so each counts "
                                   "on its own and " + list.key.name +
                                   (&list.key == &key::RejectExt ? " refuses" : " admits") +
                                   " a name ending in any one of them. Write them apart, a "
                                   "blank between, so the list reads as it is judged.");
        }
    }

    void Folders() {
        const readiness::Identity& who = options_.user;
        const std::string& target = policy_.targetDir;
        // The folder in effect is tested whether it is set or a default. For an unset key NumberOf
        // gives 0, so the finding is file-wide, and Origin says that the path is the default.
        if (auto why = readiness::CannotCreateIn(who, target))
            Add(NumberOf(key::TargetDir), Origin(key::TargetDir) + target + " " + *why +
                                              ": no upload can be stored.");
        if (ProgressOn()) {
            const std::string& progress = policy_.docRoot;
            if (auto why = readiness::CannotCreateIn(who, progress))
                Add(NumberOf(key::QuaxelDocRoot), Origin(key::QuaxelDocRoot) + progress + " " + *why +
                                                      ": the progress page cannot be written.");
        }
        const std::string& log = policy_.logFile;
        if (auto why = readiness::CannotAppendTo(who, log))
            Add(NumberOf(key::LogFile), Origin(key::LogFile) + log + " " + *why +
                                            ": the access log is lost.");
        const std::string& trace = policy_.traceFile;
        // The trace has a switch of its own in the policy, so its path is tested only when tracing
        // is on. For the JSON log an empty path means off.
        if (policy_.tracing)
            if (auto why = readiness::CannotAppendTo(who, trace))
                Add(NumberOf(key::TraceFile), Origin(key::TraceFile) + trace + " " + *why +
                                                  ": the trace is lost.");
        const std::string& json = policy_.jsonLogFile;
        if (!json.empty())
            if (auto why = readiness::CannotAppendTo(who, json))
                Add(NumberOf(key::JsonLogFile), Origin(key::JsonLogFile) + json + " " + *why +
                                                    ": the JSON log is lost.");
    }

    // "The folder TargetDir " when the key is set, else what the default is.
    std::string Origin(const ConfigKey& k) const {
        return LineOf(k) ? std::string(k.name) + " " : std::string(k.name) + " is not set; its default ";
    }

    void CounterFile() {
        // Without PrefixFiles the stored names carry no number, so a counter that cannot be saved
        // does no harm.
        if (!Numbered()) return;
        if (auto why = readiness::WhyCounterCannotBeSaved(options_.user, path_))
            Add(NumberOf(key::PrefixFiles),
                "With PrefixFiles on, " + *why + ": " + readiness::kCounterNotSaved);
    }

    // Every upload takes an identifier, whatever the file says.
    void UploadIdFile() {
        if (auto why = readiness::WhyUploadIdsCannotBeKept(
                options_.user, readiness::ParentOf(path_), options_.stateDir))
            Add(0, *why);
    }

    void Redirects() {
        for (const ConfigKey* k : {&key::Ok, &key::Violation, &key::Error}) {
            const ProfileLine* l = LineOf(*k);
            if (l == nullptr) {
                Add(0, std::string(k->name) + " in [Redirection] is not set: browsers are sent to " +
                           k->defaultValue + ", a placeholder.");
                continue;
            }
            const std::string url = Read(*k);
            // The order of these branches matters. The empty value must come first, since front()
            // on an empty string is undefined. A javascript: value has no "://" and no leading
            // slash, so it has to be passed over before the test that would report it as neither
            // kind of address.
            if (url.empty()) {
                Add(l->number, std::string(k->name) + " is empty: browsers get a redirect to nowhere.");
            } else if (IStartsWith(url, "javascript:")) {
                continue;
            } else if (!AbsoluteUrl(url) && url.front() != '/') {
                Add(l->number, Written(*k) + " is neither an absolute URL (http://…) nor a path "
                                             "from the site's root (/…): browsers resolve it "
                                             "against the upload's own address.");
            } else if (url.find('?') != std::string::npos) {
                Add(l->number, Written(*k) + " holds a query of its own: the upload's values are "
                                             "appended after a second '?'.");
            }
        }
    }

    // The keys that sign what the site's backend trusts. Their values are
    // secrets: a finding names the key, never the value.
    void Secrets() {
        const bool tls = policy_.mailSecurity != MailSecurity::None;
        if (const ProfileLine* l = LineOf(key::MailSecurity); l != nullptr && policy_.mailSecurityUnknown)
            Add(l->number, Written(key::MailSecurity) + ": the mail is sent in the clear (only starttls or tls "
                                                        "turn TLS on; none is the plain dialogue).");
        if (const ProfileLine* l = LineOf(key::MailUser); l != nullptr && !policy_.mailUser.empty() && !tls)
            Add(l->number, "MailUser is set but MailSecurity is not starttls or tls: the password is never "
                           "sent in the clear, so the mail goes without a sign-in.");
        if (const ProfileLine* l = LineOf(key::SignKey); l != nullptr) {
            const std::string& sign = policy_.signKey;
            // An empty SignKey gets no finding; the length is judged only for a key that is set,
            // so 1 to 15 characters are reported and 16 are not.
            if (!sign.empty() && sign.size() < kShortestSignKey)
                Add(l->number, Format("SignKey is %zu characters long: anyone who guesses it can sign an Ok "
                                      "URL; use at least %zu random characters.",
                                      sign.size(), kShortestSignKey));
        }
        const std::string& authorize = policy_.authorizeUrl;
        if (const ProfileLine* l = LineOf(key::AuthorizeUrl);
            l != nullptr && !authorize.empty() && !IStartsWith(authorize, "http://") && !IStartsWith(authorize, "https://"))
            Add(l->number, Written(key::AuthorizeUrl) + " is not an http:// or https:// URL: the site never answers, "
                                                        "so every upload is refused with 979 (or let in, with FailOpen=yes).");
        if (const ProfileLine* l = LineOf(key::AuthorizeSecret);
            l != nullptr && !policy_.authorizeSecret.empty() && !qxkit::StandardWebhooksKey(policy_.authorizeSecret))
            Add(l->number, "[Authorize] Secret is not whsec_ followed by base64: the calls go unsigned.");
        // The CA file matters only when TLS is in use, so with MailSecurity at none an unreadable
        // file is not reported.
        if (const std::string& ca = policy_.mailCAFile; !ca.empty() && tls && !platform::CanOpenForReading(ca))
            Add(NumberOf(key::MailCAFile), "MailCAFile " + ca + " cannot be read: no certificate can be "
                                           "trusted, so no mail is sent (1324).");
        const std::string& url = policy_.webhookUrl;
        const ProfileLine* urlLine = LineOf(key::WebhookUrl);
        if (urlLine != nullptr && !url.empty() && !IStartsWith(url, "http://") && !IStartsWith(url, "https://"))
            Add(urlLine->number, Written(key::WebhookUrl) + " is not an http:// or https:// URL: no event "
                                                              "can be delivered, and every one is kept as failed.");
        const std::string& secret = policy_.webhookSecret;
        const ProfileLine* secretLine = LineOf(key::WebhookSecret);
        // The rest concerns the delivery of events, which needs a URL. The return also guards the
        // pointers below: as long as WebhookUrl and WebhookSecret default to empty, a value that
        // is not empty proves that its line exists. A default other than empty would call for null
        // tests there.
        if (url.empty()) return;
        // An outbox named here, or the folder it is made in, must take the
        // server's writes (the state folder is judged with the identifiers').
        if (const std::string& outbox = policy_.webhookOutbox; !outbox.empty()) {
            // An outbox that already exists is tested itself; for one still to be made, the folder
            // above it has to accept new entries.
            const std::string where =
                platform::FileExists(outbox) ? outbox : readiness::ParentOf(outbox);
            if (auto why = readiness::CannotCreateIn(options_.user, where))
                Add(NumberOf(key::WebhookOutbox), "The webhook outbox " + outbox + ": " + where + " " + *why +
                                                      ": every upload would be refused (994).");
        }
        if (secret.empty()) {
            // A Secret line that is present but empty takes the finding; without such a line it
            // goes to the Url line, which is known to exist here.
            Add(secretLine ? secretLine->number : urlLine->number,
                "[Webhook] Secret is not set: events are posted unsigned, and the site cannot tell them "
                "from forged ones. Set it to whsec_ followed by base64 of 24 to 64 random bytes.");
        } else if (const auto key = qxkit::StandardWebhooksKey(secret); !key) {
            Add(secretLine->number, "[Webhook] Secret is not whsec_ followed by base64: no event can be "
                                    "signed, so none is delivered.");
        } else if (key->size() < qxkit::kShortestWebhookKey) {
            // The length is that of the decoded key, not of its text: 32 base64 characters without
            // padding make 24 bytes.
            Add(secretLine->number, Format("[Webhook] Secret holds a key of %zu bytes; use 24 to 64 random "
                                           "bytes.",
                                           key->size()));
        }
    }

    // The origins whose pages may read answers: each as a browser sends
    // Origin (scheme, host, port; no path), and one key of the two read.
    void Origins() {
        const ProfileLine* shared = LineOf(key::AllowOrigin);
        const ProfileLine* older = LineOf(key::ResumableAllowOrigin);
        // The shared key counts only when the policy says it is set; otherwise the older key's
        // line takes its place, and the lists are not merged.
        const bool sharedSet = shared != nullptr && policy_.sharedOriginsSet;
        if (sharedSet && older != nullptr && !older->value.empty())
            Add(older->number, Format("[Resumable] AllowOrigin is not read: [Security] AllowOrigin "
                                      "(line %d) lists the origins for form and resumable uploads "
                                      "alike.",
                                      shared->number));
        const ProfileLine* l = sharedSet ? shared : older;
        if (l == nullptr) return;
        // The entries come from the policy, while l only supplies the line number for the
        // findings.
        for (const std::string& entry : policy_.allowOrigin) {
            if (entry == "*") continue;
            const std::size_t scheme = entry.find("://");
            if (scheme == std::string_view::npos || scheme == 0) {
                Add(l->number, Format("AllowOrigin lists %s without a scheme: a browser sends "
                                      "https://%s, so it never matches.",
                                      Shown(entry).c_str(), Shown(entry).c_str()));
            } else if (entry.find('/', scheme + 3) != std::string_view::npos) {
                const std::string origin(entry.substr(0, entry.find('/', scheme + 3)));
                Add(l->number, Format("AllowOrigin lists %s with a path: a browser's Origin is "
                                      "scheme, host and port only (%s), so it never matches.",
                                      Shown(entry).c_str(), Shown(origin).c_str()));
            }
        }
    }

    // The folder the web server serves at a URL path, "" when unknown.
    std::string ServedFolder(const std::string& urlPath) const {
        std::size_t best = 0;
        std::string folder;
        for (const auto& [mount, dir] : options_.served) {
            std::string m = mount;
            while (m.size() > 1 && m.back() == '/') m.pop_back();
            // A mount covers a URL only at a slash: "/up" covers "/up" and "/up/page" but not
            // "/upper". The root mount is its own case, because its slash is already part of the
            // prefix. The equality test comes first, so the index below it stays inside the text.
            const bool under = urlPath == m || (urlPath.starts_with(m) &&
                                                (m == "/" || urlPath[m.size()] == '/'));
            // The longest mount wins, whatever the order of the list, and of two equal ones the
            // later. With "/" on /srv/www and "/up" on /srv/up, the URL "/up/page" gives
            // /srv/up/page.
            if (under && m.size() >= best) {
                best = m.size();
                folder = JoinPath(dir, std::string_view(urlPath).substr(m.size()));
            }
        }
        // The document root is used only when no mount gave a folder, with the whole URL path set
        // below it.
        if (folder.empty() && !options_.docroot.empty()) folder = JoinPath(options_.docroot, urlPath);
        return folder;
    }

    void ProgressServed() {
        // Without a document root or a mount there is nothing to compare with, so the check stays
        // silent instead of guessing.
        if (!ProgressOn() || (options_.docroot.empty() && options_.served.empty())) return;
        const std::string& url = policy_.urlRoot;
        const std::string& folder = policy_.docRoot;
        const std::string served = ServedFolder(url);
        // Both sides go through Canonical, so a symbolic link or a trailing slash in one of them
        // does not count as a difference.
        if (served.empty() || Canonical(served) == Canonical(folder)) return;
        // The finding goes to the folder's line, else to the URL's, and is file-wide when both
        // keys are left at their defaults.
        const int line = NumberOf(key::QuaxelDocRoot) ? NumberOf(key::QuaxelDocRoot)
                                                      : NumberOf(key::QuaxelUrlRoot);
        Add(line, "The progress folder " + folder + " is not what the web server serves at " + url +
                      " (that is " + Canonical(served) + "): the progress window will not find "
                                                         "its page.");
    }

    void Actions() {
        if (policy_.sendMail) {
            const std::string& to = policy_.mailTo;
            // An empty MailTo has no '@' either, so both cases meet here and only the wording
            // differs. When MailTo is not set, the finding goes to the SendMail line.
            if (to.find('@') == std::string::npos)
                Add(NumberOf(key::MailTo) ? NumberOf(key::MailTo) : NumberOf(key::SendMail),
                    "SendMail is on, but MailTo" + (to.empty() ? std::string(" is empty") : "=" + Shown(to) + " has no @") +
                        ": no mail is ever sent.");
        }
        const std::string& scan = policy_.virusScan;
        if (!IEquals(scan, "none")) {
            // The program is the text up to the first blank or tab: "/usr/bin/scan -q" gives
            // "/usr/bin/scan". Without a blank, find_first_of returns npos and substr takes the
            // whole value. A program that is not named from "/" is not tested.
            const std::string program = scan.substr(0, scan.find_first_of(" \t"));
            if (!program.empty() && program.front() == '/' && ::access(program.c_str(), X_OK) != 0) {
                // errno is saved at once, because the calls that build the message may change it
                // before it is read.
                const int error = errno;
                Add(NumberOf(key::VirusScan), "VirusScan starts " + program + ", which " +
                                                  (error == ENOENT ? "does not exist" : "cannot be run") +
                                                  ": every scan fails to start (991).");
            }
        }
    }

    // This and options_ refer to the caller's objects, which must outlive the Checker.
    // CheckConfiguration keeps to that by building it as a temporary and running it in the same
    // statement.
    const std::string& path_;
    const CheckOptions& options_;
    std::vector<ProfileLine> lines_;
    // Must stay declared before policy_: members are initialised in the order of declaration, and
    // policy_ is parsed from these entries.
    platform::ProfileEntries entries_;
    Policy policy_;
    std::vector<Finding> findings_;
};

}  // namespace

CheckReport CheckConfiguration(const std::string& path, const CheckOptions& options) {
    CheckReport report;
    const platform::FileText text = platform::ReadWholeFile(path);
    if (!text) {
        report.unreadable = text.error ? platform::DescribeReadError(text.error) : "cannot be read";
        // A missing file is told apart from one that cannot be read because the consequences
        // differ: FormatReport names the defaults for the first and error 603 for the second.
        report.missing = text.error == std::errc::no_such_file_or_directory;
        return report;
    }
    report.findings = Checker(path, *text, options).Run();
    return report;
}

std::string FormatReport(const std::string& path, const CheckReport& report) {
    std::string out;
    if (report.unreadable) {
        out = path + ": cannot be read (" + *report.unreadable + "); " +
              (report.missing ? "the extension would run with its defaults: uploads stored in "
                                "/tmp, no size limit, no refused types.\n"
                              : "the extension would refuse every request with error 603.\n");
        return out;
    }
    for (const Finding& f : report.findings)
        out += path + (f.line > 0 ? ":" + std::to_string(f.line) : std::string()) + ": " + f.text + "\n";
    return out;
}

}  // namespace qxl::check
