// SPDX-License-Identifier: Apache-2.0
#include "readiness/user_access.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qxl::readiness {
namespace {

// Judges from file status and a given identity whether that user could create, rewrite or append
// to a file. The checks return nullopt for yes, or a sentence part for the first obstacle they
// meet. An append check goes to the parent directory when the file cannot be examined, and
// otherwise to the rewrite check; both look at the directories above, then the permission bits,
// then the mount. The identity comes from the account database or from the running process.
enum Need : unsigned { kWrite = 2, kSearch = 1 };

bool InGroup(const Identity& who, gid_t gid) {
    return std::find(who.groups.begin(), who.groups.end(), gid) != who.groups.end();
}

// The permission bits (rwx as 4/2/1) that apply to who for this file.
unsigned BitsFor(const Identity& who, const struct stat& st) {
    if (who.uid == 0) return 7;  // root passes the bit checks (not a read-only mount)
    // One class alone applies, owner before group before others, and none adds to another: with
    // mode 0077 the owner gets 0 although the others get 7.
    if (st.st_uid == who.uid) return (st.st_mode >> 6) & 7;
    if (InGroup(who, st.st_gid)) return (st.st_mode >> 3) & 7;
    return st.st_mode & 7;
}

bool ReadOnlyMount(const std::string& path) {
    struct statvfs vfs {};
    // A statvfs that fails counts as not read-only, so a path that cannot be examined is not
    // reported here.
    return ::statvfs(path.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0;
}

std::string Who(const Identity& who) { return "user " + who.name; }

// Every directory above path (not path itself) must be searchable.
std::optional<std::string> CannotReach(const Identity& who, const std::string& path) {
    if (path.empty() || path.front() != '/') return std::nullopt;
    // The search starts at 1 to skip the root's own slash: /a/b/c is checked as /a, then /a/b.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string above = path.substr(0, slash);
        struct stat st {};
        if (::stat(above.c_str(), &st) != 0) return std::nullopt;  // reported for the path itself
        if (S_ISDIR(st.st_mode) && (BitsFor(who, st) & kSearch) == 0)
            return Who(who) + " cannot enter " + above;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Identity> IdentityOf(const std::string& user) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // An unknown name gives 0 with a null result, so both are tested.
    if (::getpwnam_r(user.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr)
        return std::nullopt;
    Identity who{user, pw.pw_uid, {}};
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // A negative result means the array was too small and count now holds the number needed, so a
    // user in 100 groups gets a second call with room for 100.
    if (::getgrouplist(user.c_str(), pw.pw_gid, groups.data(), &count) < 0) {
        groups.resize(std::size_t(count));
        ::getgrouplist(user.c_str(), pw.pw_gid, groups.data(), &count);
    }
    // Cuts off the unused entries, which are zero and would otherwise read as membership of group
    // 0.
    groups.resize(std::size_t(std::max(count, 0)));
    who.groups.push_back(pw.pw_gid);
    for (gid_t g : groups)
        if (g != pw.pw_gid) who.groups.push_back(g);
    return who;
}

Identity CurrentIdentity() {
    Identity who;
    // The effective user and group are taken, as they decide file access, not the real ones.
    who.uid = ::geteuid();
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    who.name = ::getpwuid_r(who.uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found
                   ? found->pw_name
                   : std::to_string(who.uid);
    who.groups.push_back(::getegid());
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> more(static_cast<std::size_t>(count));
        const int got = ::getgroups(count, more.data());
        // got is -1 when the call fails, and the loop then adds nothing.
        for (int i = 0; i < got; ++i) who.groups.push_back(more[std::size_t(i)]);
    }
    return who;
}

std::optional<std::string> CannotCreateIn(const Identity& who, const std::string& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        const int error = errno;
        return error == ENOENT ? "does not exist" : std::string("cannot be examined: ") + std::strerror(error);
    }
    if (!S_ISDIR(st.st_mode)) return "is not a directory";
    if (auto blocked = CannotReach(who, dir)) return blocked;
    // A new entry needs both bits on the directory: with rw- (6) the mask leaves 2, not 3, and the
    // directory is refused.
    if ((BitsFor(who, st) & (kWrite | kSearch)) != (kWrite | kSearch))
        return "is not writable by " + Who(who);
    if (ReadOnlyMount(dir)) return "is on a read-only file system";
    return std::nullopt;
}

std::optional<std::string> CannotRewrite(const Identity& who, const std::string& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;  // created in its directory
    if (auto blocked = CannotReach(who, file)) return blocked;
    if ((BitsFor(who, st) & kWrite) == 0) return "is not writable by " + Who(who);
    if (ReadOnlyMount(file)) return "is on a read-only file system";
    return std::nullopt;
}

std::optional<std::string> CannotAppendTo(const Identity& who, const std::string& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        if (auto dir = CannotCreateIn(who, ParentOf(file)))
            return "cannot be created: its directory " + ParentOf(file) + " " + *dir;
        return std::nullopt;
    }
    // Tested first, because a writable directory would pass CannotRewrite.
    if (S_ISDIR(st.st_mode)) return "is a directory";
    return CannotRewrite(who, file);
}

std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // For /name, cutting before the slash would leave an empty string instead of the root.
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace qxl::readiness
