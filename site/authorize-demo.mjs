// SPDX-License-Identifier: Apache-2.0
// The site's authorization endpoint in ten lines: only the site's signed-in
// users (a known session cookie) may upload. Run it beside the demo with
// [Authorize] Url=http://127.0.0.1:9000/ and the same Secret:
//   QUAXEL_AUTHORIZE_SECRET=whsec_… node site/authorize-demo.mjs
import http from "node:http";
import { Webhook } from "standardwebhooks";
const hook = new Webhook(process.env.QUAXEL_AUTHORIZE_SECRET);
const sessions = new Set(["session=signed-in-anna"]);   // your sign-in's sessions
http.createServer((req, res) => {
  let body = ""; req.on("data", (c) => (body += c)).on("end", () => {
    let allow = false;   // a call that is not signed by Quaxel is refused
    try { allow = sessions.has(hook.verify(body, req.headers).headers.Cookie ?? ""); } catch {}
    res.writeHead(200, { "Content-Type": "application/json" })
       .end(JSON.stringify(allow ? { allow } : { allow, message: "Sign in first" }));
  });
}).listen(Number(process.env.PORT || 9000), "127.0.0.1");
