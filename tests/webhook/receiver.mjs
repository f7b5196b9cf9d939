// SPDX-License-Identifier: Apache-2.0
// A site's webhook endpoint for the tests: every delivery is verified with
// the Standard Webhooks reference library before it is taken.
//   node receiver.mjs SECRET RECORD [--fail N] [--fail-for SECONDS] [--authorize]
// Listens on 127.0.0.1 at $RECEIVER_PORT, else a port the system picks, and
// prints it. Each
// verified delivery appends {"id","attempt","payload"} as a line to RECORD
// and is answered 204; one that does not verify is answered 400 and recorded
// with "bad": true. --fail N answers the first N deliveries 503, --fail-for
// every delivery in its first SECONDS. Each record has "at", the time it
// came (ms since the epoch). --authorize answers a verified call
// {"allow":true} instead (the site's authorization endpoint).
import { appendFileSync } from "node:fs";
import http from "node:http";
import { Webhook } from "standardwebhooks";

const [secret, record, ...rest] = process.argv.slice(2);
const option = (name) => (rest.includes(name) ? rest[rest.indexOf(name) + 1] : undefined);
let failures = Number(option("--fail") || 0);
const failUntil = Date.now() + 1000 * Number(option("--fail-for") || 0);
const authorize = rest.includes("--authorize");
const attempts = new Map();
const verifier = new Webhook(secret);

const server = http.createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
        const body = Buffer.concat(chunks).toString("utf8");
        const id = req.headers["webhook-id"];
        attempts.set(id, (attempts.get(id) || 0) + 1);
        if (failures > 0 || Date.now() < failUntil) {
            failures -= 1;
            res.writeHead(503).end();
            return;
        }
        try {
            const payload = verifier.verify(body, req.headers);
            if (authorize) {
                res.writeHead(200, { "Content-Type": "application/json" }).end('{"allow":true}');
                return;
            }
            appendFileSync(record, JSON.stringify({ id, attempt: attempts.get(id), at: Date.now(), payload }) + "\n");
            res.writeHead(204).end();
        } catch (error) {
            appendFileSync(record, JSON.stringify({ id, bad: true, error: String(error) }) + "\n");
            res.writeHead(400).end();
        }
    });
});
server.listen(Number(process.env.RECEIVER_PORT || 0), "127.0.0.1", () => {
    console.log(server.address().port);
});
process.on("SIGTERM", () => server.close(() => process.exit(0)));
