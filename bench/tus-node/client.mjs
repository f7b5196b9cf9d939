// SPDX-License-Identifier: Apache-2.0
// tus-js-client sending one file, for bench/large_uploads.py: no fingerprint
// kept, no retries; prints one JSON line with the seconds from start() to
// onSuccess and the last answer's result headers.
//
//   node client.mjs ENDPOINT FILE CHUNK_BYTES PARALLEL_UPLOADS
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

// The tests' tus-js-client (tests/tus, pinned by its package-lock.json).
const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '..', '..', 'tests', 'tus', 'package.json'));
const { Upload } = require('tus-js-client');

const [endpoint, file, chunk, parallel] = process.argv.slice(2);
let started;
const upload = new Upload(fs.createReadStream(file), {
  endpoint,
  chunkSize: Number(chunk),
  ...(Number(parallel) > 1 ? { parallelUploads: Number(parallel) } : {}),
  metadata: { filename: path.basename(file) },
  retryDelays: null,
  storeFingerprintForResuming: false,
  onSuccess({ lastResponse }) {
    const seconds = (performance.now() - started) / 1000;
    process.stdout.write(JSON.stringify({
      seconds,
      status: lastResponse.getStatus(),
      quaxelStatus: lastResponse.getHeader('quaxel-status'),
      storedName: lastResponse.getHeader('quaxel-stored-name'),
    }) + '\n');
    process.exit(0);
  },
  onError(error) {
    process.stdout.write(JSON.stringify({ error: String(error.message ?? error) }) + '\n');
    process.exit(1);
  },
});
started = performance.now();
upload.start();
