'use strict';
// The Node.js peer: busboy parses the multipart body as it streams in and
// every file part goes to its own write stream in the target directory.
// The answer is sent only once every stream has flushed and closed, so the
// client's time covers the whole store, as it does for the other servers.
//
// usage: node server.js HOST PORT TARGET_DIR

const fs = require('fs');
const http = require('http');
const path = require('path');
const busboy = require('busboy');

const [host, port, targetDir] = process.argv.slice(2);
if (!host || !port || !targetDir) {
  console.error('usage: node server.js HOST PORT TARGET_DIR');
  process.exit(2);
}

function answer(res, status, text) {
  if (res.headersSent) return;
  res.writeHead(status, { 'Content-Type': 'text/plain', Connection: 'close' });
  res.end(text + '\n');
}

function handleUpload(req, res) {
  let parser;
  try {
    // No limits beyond busboy's defaults for files: the workloads send up
    // to 10,000 file parts and single files of 1 GiB.
    parser = busboy({ headers: req.headers, limits: { files: Infinity, parts: Infinity } });
  } catch (err) {
    answer(res, 400, String(err.message));
    return;
  }
  const pending = [];
  let failed = null;
  parser.on('file', (field, stream, info) => {
    const name = path.basename(info.filename || field);
    const out = fs.createWriteStream(path.join(targetDir, name), { flags: 'wx' });
    pending.push(new Promise((resolve) => {
      out.on('close', resolve);
      out.on('error', (err) => { failed = failed || err; stream.resume(); resolve(); });
    }));
    stream.pipe(out);
  });
  parser.on('error', (err) => { failed = failed || err; answer(res, 400, String(err.message)); });
  parser.on('close', () => {
    Promise.all(pending).then(() => {
      if (failed) answer(res, 500, String(failed.message));
      else answer(res, 200, `stored ${pending.length}`);
    });
  });
  req.pipe(parser);
}

const server = http.createServer((req, res) => {
  if (req.method === 'POST') handleUpload(req, res);
  else answer(res, 200, 'ok');
});
// Uploads of 1 GiB on a busy machine must not be cut by Node's defaults.
server.requestTimeout = 0;
server.headersTimeout = 60000;
server.listen(Number(port), host);
process.on('SIGTERM', () => server.close(() => process.exit(0)));
