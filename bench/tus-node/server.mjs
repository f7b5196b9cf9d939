// SPDX-License-Identifier: Apache-2.0
// The reference tus server as its README's standalone example sets it up:
// one process, @tus/file-store writing each upload into one file.
//   node server.mjs HOST PORT DIRECTORY
import { Server } from "@tus/server";
import { FileStore } from "@tus/file-store";

const [host, port, directory] = process.argv.slice(2);
const server = new Server({ path: "/files", datastore: new FileStore({ directory }) });
server.listen({ host, port: Number(port) });
