// SPDX-License-Identifier: Apache-2.0
// quaxel-webhook: the operator's view of a webhook outbox.
//   quaxel-webhook [--state-dir DIR] CONFIG list       pending and failed events
//   quaxel-webhook [--state-dir DIR] CONFIG resend ID  a failed event sent again
//   quaxel-webhook [--state-dir DIR] CONFIG resend --all-failed
//   quaxel-webhook [--state-dir DIR] CONFIG deliver    one delivery pass now
#include <fcntl.h>
#include <sys/file.h>

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "kit/extension_environment.h"
#include "kit/webhook_outbox.h"
#include "platform/file.h"
#include "kit/version.h"
#include "webhook/deliverer.h"
#include "webhook/outbox.h"

namespace {

// Lets an operator list an outbox, put failed events back into it, or make one delivery pass by
// hand. main strips the options, reads the outbox folder from the configuration and runs one
// command on it. Listing and resending take no deliverer lock and can run beside a server, while
// deliver must win the lock first. Results go to stdout and complaints to stderr; the exit status
// is 0 when the command ran, 1 when it could not do its work and 2 for a wrong call.
constexpr const char* kUsage =
    "Usage: quaxel-webhook [--state-dir DIR] CONFIG list\n"
    "       quaxel-webhook [--state-dir DIR] CONFIG resend ID|--all-failed\n"
    "       quaxel-webhook [--state-dir DIR] CONFIG deliver\n"
    "Shows and works the webhook outbox of a Quaxel configuration: the events its uploads\n"
    "queued for the site's backend that are not delivered yet.\n"
    "\n"
    "CONFIG is the extension's configuration file; its [Webhook] section names the outbox.\n"
    "\n"
    "Commands:\n"
    "  list          the pending and the failed events: id, age, attempts, last error\n"
    "  resend ID     sends a failed event again (retried for RetryFor from now)\n"
    "  resend --all-failed\n"
    "                sends every failed event again\n"
    "  deliver       tries every pending event once, now\n"
    "\n"
    "Options:\n"
    "  --state-dir DIR  the server's state folder, where the outbox is when [Webhook] Outbox\n"
    "                   is empty (default /var/lib/quaxel/)\n"
    "  --help           this text\n"
    "  --version        the program's version\n";

int Usage() {
    std::cerr << kUsage;
    return 2;
}

std::string Age(int64_t created) {
    // An event stamped ahead of this clock shows as 0 s old: created 1010 at time 1000 gives -10,
    // raised to 0.
    return std::to_string(std::max<int64_t>(0, int64_t(std::time(nullptr)) - created)) + " s";
}

void List(const std::string& dir) {
    std::cout << "outbox " << dir << "\n";
    for (bool failed : {false, true}) {
        // A snapshot read from the files for this call; the failed events lie in a folder of their
        // own inside the outbox, in the same format.
        const auto events = qxl::webhook::ListEvents(dir, failed);
        std::cout << (failed ? "failed" : "pending") << ": " << events.size() << "\n";
        for (const auto& e : events) {
            std::cout << "  " << e.event.id << "  age " << Age(e.event.created) << "  attempts " << e.attempts.attempts;
            if (!e.attempts.lastError.empty()) std::cout << "  last error: " << e.attempts.lastError;
            std::cout << "\n";
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--help") {
        std::cout << kUsage;
        return 0;
    }
    if (args.size() == 1 && args[0] == "--version") {
        std::cout << "quaxel-webhook " << qxkit::kVersion << "\n";
        return 0;
    }
    if (args.size() >= 2 && args[0] == "--state-dir") {
        // Has to come before ReadWebhookTarget, since the outbox folder can depend on the state
        // folder. The 1 overrides a value inherited from the caller.
        setenv(qxkit::kStateDirVariable, args[1].c_str(), 1);
        args.erase(args.begin(), args.begin() + 2);
    }
    // --help together with other arguments ends here too, as a wrong call; only --help alone exits
    // with 0.
    if (args.size() < 2 || args[0] == "--help") return Usage();
    const qxl::webhook::WebhookTarget target = qxl::webhook::ReadWebhookTarget(args[0]);
    if (target.outbox.empty()) {
        std::cerr << "quaxel-webhook: no outbox folder: set [Webhook] Outbox or --state-dir\n";
        return 1;
    }
    const std::string& verb = args[1];
    if (verb == "list" && args.size() == 2) {
        List(target.outbox);
        return 0;
    }
    if (verb == "resend" && args.size() == 3) {
        // ResendFailed takes an empty id as every failed event.
        const std::string id = args[2] == "--all-failed" ? std::string() : args[2];
        const auto moved = qxl::webhook::ResendFailed(target.outbox, id, int64_t(std::time(nullptr)));
        for (const auto& each : moved) std::cout << "resent " << each << "\n";
        // Nothing moved is an error, so a script notices a mistyped id.
        if (moved.empty()) {
            std::cerr << "quaxel-webhook: no failed event " << (id.empty() ? "" : id + " ") << "in "
                      << target.outbox << "\n";
            return 1;
        }
        return 0;
    }
    if (verb == "deliver" && args.size() == 2) {
        // The records of a segment have no lock of their own: only the
        // outbox's one deliverer sends them.
        const std::string lockPath = target.outbox + "/" + std::string(qxkit::kDelivererLock);
        // The same lock the server's deliverer holds for as long as it runs. It is kept to the end
        // of this block, so no server can start on the outbox during the pass.
        qxl::platform::Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
        if (!lock || ::flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) {
            std::cerr << "quaxel-webhook: a server delivers " << target.outbox << " now; it sends what is due\n";
            return 1;
        }
        qxkit::HttpPoster poster;
        qxl::webhook::DeliveryStats stats;
        const auto log = [](const std::string& line) { std::cerr << line << "\n"; };
        // Listed once, so an event that fails here isn't tried twice, and nextAt isn't looked at,
        // so events still waiting out their backoff go too. CONFIG only picks the outbox:
        // DeliverOne posts each event to the Url of the configuration it names. An event that
        // can't be taken is passed over and not counted.
        for (const auto& e : qxl::webhook::ListEvents(target.outbox))
            if (auto held = qxl::webhook::HeldEvent::Take(target.outbox, e))
                qxl::webhook::DeliverOne(*held, poster, int64_t(std::time(nullptr)), log, stats);
        std::cout << "delivered " << stats.delivered << ", retried " << stats.retried << ", failed "
                  << stats.failed << "\n";
        return 0;
    }
    return Usage();
}
