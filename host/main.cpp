// SPDX-License-Identifier: Apache-2.0
// quaxel-host: listens, loads the extensions, serves until SIGTERM/SIGINT;
// SIGHUP reopens the logs and checks the configurations again.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <variant>

#include "bridge/extension_module.h"
#include "host/host_log.h"
#include "host/mount_table.h"
#include "host/options.h"
#include "host/process_resources.h"
#include "host/server.h"
#include "host/static_files.h"
#include "kit/extension_environment.h"
#include "readiness/mount_notice.h"
#include "webhook/deliverer.h"
#include "webhook/metrics_text.h"

namespace {

// Exit status when the stop had to leave requests running.
constexpr int kExitAbandoned = 3;

std::string UrlOf(const qxhost::tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return "http://" + host + ":" + std::to_string(endpoint.port()) + "/";
}

int RunHost(qxhost::HostOptions options) {
    using namespace qxhost;
    HostLog log(options.errorLogFile);
    HostLog access(options.logFile);

    const std::size_t descriptors = RaiseDescriptorLimit();
    const std::size_t requested = options.maxConnections;
    options.maxConnections = FitConnections(requested, descriptors, options.maxCalls);
    if (requested != 0 && options.maxConnections < requested)
        log.Line("--max-connections " + std::to_string(requested) + " lowered to " +
                 std::to_string(options.maxConnections) + " to fit the descriptor limit of " +
                 std::to_string(descriptors));

    MountTable mounts;
    StaticFiles files(options.root, options.progress);
    Server server(options, mounts, files, log, access);
    server.Listen();

    // The extension reads its configuration and state directories from the
    // environment, possibly as soon as it is loaded.
    if (!options.configDir.empty()) setenv(qxkit::kConfigDirVariable, options.configDir.c_str(), 1);
    if (!options.stateDir.empty()) setenv(qxkit::kStateDirVariable, options.stateDir.c_str(), 1);
    const auto warn = [&](const std::string& warning) {
        log.Line("warning: " + warning);
        if (!options.errorLogFile.empty()) std::cerr << "quaxel-host: warning: " << warning << "\n";
    };
    // The operator hears of a configuration the extension cannot use now,
    // not from the first upload that fails: at the start, and again after
    // an edit when SIGHUP asks. Returns the configuration files.
    const auto checkConfigurations = [&] {
        std::vector<std::string> paths;
        for (const auto& mount : options.extensions) {
            const qxl::readiness::MountNotice notice = qxl::readiness::NoticeForMount(mount.urlPath);
            log.Line(mount.urlPath + " reads its configuration from " + notice.path);
            paths.push_back(notice.path);
            for (const std::string& warning : notice.warnings) warn(warning);
        }
        if (!options.extensions.empty())
            if (auto warning = qxl::readiness::UploadIdNotice()) warn(*warning);
        return paths;
    };
    for (const auto& mount : options.extensions) {
        try {
            mounts.Add(mount.urlPath, std::make_unique<ExtensionModule>(mount.library));
        } catch (const std::exception& e) {
            std::cerr << "quaxel-host: cannot load the extension for " << mount.urlPath << " from "
                      << mount.library << ": " << e.what() << "\n";
            return 1;
        }
        const auto& module = *mounts.Mounts().back().module;
        log.Line("mounted " + mount.urlPath + ": " + module.Library() + " (" + module.Description() + ")");
    }
    const std::vector<std::string> configurations = checkConfigurations();
    server.SetOnHangup([&checkConfigurations] { (void)checkConfigurations(); });

    // Events the extension queued (this run or before a crash) go to the
    // site's backend from here; each outbox has one deliverer among all the
    // processes sharing it.
    qxl::webhook::Deliverer deliverer(configurations, [&log](const std::string& line) { log.Line(line); });
    server.Metrics().AddSection([&deliverer] { return qxl::webhook::WebhookMetricsText(deliverer.Stats()); });

    const auto endpoints = server.Endpoints();
    std::string urls;
    for (const auto& endpoint : endpoints) urls += " " + UrlOf(endpoint);
    std::cout << "quaxel-host: serving" << urls << std::endl;
    for (const auto& endpoint : endpoints) log.Line("listening on " + UrlOf(endpoint));
    log.Line("at most " + std::to_string(options.maxConnections) + " connections, " +
             std::to_string(options.maxCalls) + " extension calls (" +
             std::to_string(options.maxCallsPerClient) + " per client), " +
             std::to_string(options.maxPendingCalls) + " going on without a thread");

    if (!server.Run()) {
        // Requests still run inside extensions: unloading them or running
        // static destructors under those threads would crash them.
        log.Line("stopped with requests still running");
        std::fflush(nullptr);
        std::_Exit(kExitAbandoned);
    }
    mounts.TerminateAll();
    log.Line("stopped");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A client that goes away must fail a write, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    const auto parsed = qxhost::ParseOptions(argc, argv);
    if (const int* code = std::get_if<int>(&parsed)) return *code;
    try {
        return RunHost(std::get<qxhost::HostOptions>(parsed));
    } catch (const std::exception& e) {
        std::cerr << "quaxel-host: " << e.what() << "\n";
        return 1;
    }
}
