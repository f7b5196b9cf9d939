// SPDX-License-Identifier: Apache-2.0
'use strict';
// The Node.js peer: busboy parses the multipart body as it streams in and
// every file part goes to its own write stream in the target directory.
// The answer is sent only once every stream has flushed and closed, so the
// client's time covers the whole store, as it does for the other servers.
//
// Tuned as Node's documentation advises for this job: one worker process per
// core through the cluster module (one Node process runs JavaScript on one
// core), and a larger highWaterMark for the streams a body passes through, so
// that a file is written in large pieces (a write stream's default is 16 KiB).
//
// usage: node server.js HOST PORT TARGET_DIR

const cluster = require('cluster');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const busboy = require('busboy');

const [host, port, targetDir] = process.argv.slice(2);
if (!host || !port || !targetDir) {
  console.error('usage: node server.js HOST PORT TARGET_DIR');
  process.exit(2);
}

// Bytes a stream buffers before it pushes back: the write streams, busboy's
// parser and file streams, and the sockets.
const STREAM_HWM = 1 << 20;

function answer(res, status, text) {
  if (res.headersSent) return;
  res.writeHead(status, { 'Content-Type': 'text/plain' });
  res.end(text + '\n');
}

function handleUpload(req, res) {
  let parser;
  try {
    // No limits beyond busboy's defaults for files: the workloads send up
    // to 10,000 file parts and single files of 1 GiB.
    parser = busboy({
      headers: req.headers,
      highWaterMark: STREAM_HWM,
      fileHwm: STREAM_HWM,
      limits: { files: Infinity, parts: Infinity },
    });
  } catch (err) {
    answer(res, 400, String(err.message));
    return;
  }
  const pending = [];
  let failed = null;
  parser.on('file', (field, stream, info) => {
    const name = path.basename(info.filename || field);
    const out = fs.createWriteStream(path.join(targetDir, name),
      { flags: 'wx', highWaterMark: STREAM_HWM });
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

if (cluster.isPrimary) {
  const workers = os.availableParallelism();
  for (let i = 0; i < workers; i++) cluster.fork();
  // A worker that dies is a failed run, not something to hide by a restart.
  cluster.on('exit', (worker, code, signal) => {
    console.error(`worker ${worker.process.pid} exited (${signal || code})`);
    process.exit(1);
  });
  process.on('SIGTERM', () => {
    cluster.removeAllListeners('exit');
    for (const id in cluster.workers) cluster.workers[id].kill('SIGTERM');
    process.exit(0);
  });
} else {
  const server = http.createServer({ highWaterMark: STREAM_HWM }, (req, res) => {
    if (req.method === 'POST') handleUpload(req, res);
    else answer(res, 200, 'ok');
  });
  server.listen(Number(port), host);
  process.on('SIGTERM', () => server.close(() => process.exit(0)));
}
