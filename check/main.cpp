// SPDX-License-Identifier: Apache-2.0
// quaxel-check: reads an upload configuration as the extension will and
// reports what will not work as its author meant. Exit status 0 when clean,
// 1 with findings, 2 when the file cannot be read (or the command line is
// wrong).
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>

#include "check/config_check.h"
#include "check/limits_json.h"
#include "kit/version.h"
#include "platform/system.h"

namespace {

// Turns the command line into a CheckOptions, runs CheckConfiguration on the file, then prints
// either the findings or, with --limits, the JSON from LimitsJson. Bad input ends the run at the
// step that notices it, with a message and kUnreadable, so the check starts only with a known user
// and well-formed mappings. The check comes first even for --limits, because its report is what
// tells whether the file could be read.
constexpr int kClean = 0;
constexpr int kFindings = 1;
constexpr int kUnreadable = 2;

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Checks an upload configuration file the way the extension reads it: unknown sections "
        "and keys, values it reads differently than written, folders and files the server's "
        "user cannot write, redirect addresses, origins that can never match, and whether the "
        "progress folder is served.",
        "quaxel-check"};
    app.set_version_flag("--version", "quaxel-check " + std::string(qxkit::kVersion));
    // stateDir is filled before the options are declared: the value survives when --state-dir is
    // absent, and capture_default_str copies it into the help text.
    std::string config, user, docroot, stateDir = qxl::platform::StateDirectory();
    std::vector<std::string> served;
    bool limits = false;
    app.add_option("CONFIG_FILE", config, "the configuration file, e.g. /etc/quaxel/upload.ini")
        ->required()
        ->type_name("FILE");
    app.add_option("--user", user,
                   "account the web server runs as, for the write checks (default: the one "
                   "running this command)")
        ->type_name("USER");
    app.add_option("--docroot", docroot,
                   "the web server's document root, to check that the progress folder is served")
        ->type_name("DIR");
    app.add_option("--serve", served,
                   "URL_PATH=DIR: a folder the web server serves at a path of its own (as "
                   "quaxel-host --progress); repeatable")
        ->type_name("URL_PATH=DIR");
    app.add_option("--state-dir", stateDir,
                   "the server's state folder, where upload identifiers are kept when the "
                   "configuration folder cannot hold them (quaxel-host --state-dir, Apache's "
                   "QuaxelStateDir)")
        ->type_name("DIR")
        ->capture_default_str();
    app.add_flag("--limits", limits,
                 "print the upload limits (size, refused and accepted types) and whether the "
                 "progress page is on, as JSON, instead");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 also throws for --help and --version, with exit code 0. Its other codes are folded
        // into kUnreadable, so a usage error cannot be mistaken for kFindings.
        const int status = app.exit(e);
        return status == 0 ? kClean : kUnreadable;
    }

    qxl::check::CheckOptions options;
    if (user.empty()) {
        options.user = qxl::readiness::CurrentIdentity();
    } else if (auto who = qxl::readiness::IdentityOf(user)) {
        // An unknown name ends the run instead of falling back to the current account, whose write
        // permissions could differ.
        options.user = *who;
    } else {
        std::cerr << "quaxel-check: no user named " << user << "\n";
        return kUnreadable;
    }
    options.docroot = docroot;
    options.stateDir = stateDir;
    for (const std::string& mapping : served) {
        // Splitting at the first '=' lets the directory contain more of them: "/progress=/srv/a=b"
        // gives "/progress" and "/srv/a=b". An empty argument has no '=', so the test below stops
        // before it looks at mapping[0].
        const std::size_t eq = mapping.find('=');
        if (eq == std::string::npos || eq == 0 || mapping[0] != '/') {
            std::cerr << "quaxel-check: --serve wants URL_PATH=DIR, such as /progress=/srv/progress\n";
            return kUnreadable;
        }
        options.served.emplace_back(mapping.substr(0, eq), mapping.substr(eq + 1));
    }

    const qxl::check::CheckReport report = qxl::check::CheckConfiguration(config, options);
    // A missing file sets unreadable too, so it ends here with status 2 although the extension
    // would run on defaults.
    if (report.unreadable) {
        std::cerr << qxl::check::FormatReport(config, report);
        return kUnreadable;
    }
    // Findings are neither printed nor counted in this mode: stdout holds just the JSON, and the
    // status is 0 even when the report has some.
    if (limits) {
        std::cout << qxl::check::LimitsJson(config);
        return kClean;
    }
    std::cout << qxl::check::FormatReport(config, report);
    if (report.findings.empty()) {
        std::cout << config << ": no findings.\n";
        return kClean;
    }
    return kFindings;
}
