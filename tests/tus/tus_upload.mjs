// SPDX-License-Identifier: Apache-2.0
// One resumable upload with tus-js-client, as a separate process so that a
// test can kill it mid-body and start another that resumes from the stored
// fingerprint (FileUrlStorage: a JSON file shared by the two processes).
//
//   node tus_upload.mjs --endpoint URL --file PATH --storage FILE
//        [--chunk-size BYTES] [--kill-at FRACTION] [--json] [--ca FILE]
//        [--metadata KEY=VALUE ...] [--no-retry] [--protocol tus-v1|ietf-draft-03|ietf-draft-05]
//        [--parallel N]
//
// Prints one JSON line per event on standard output:
//   {"event":"resumed","url":...}            a previous upload was found
//   {"event":"progress","sent":n,"total":n}  (at most one per 5 %)
//   {"event":"success","status":..,"headers":{...},"body":...}
//   {"event":"error","message":..,"status":..,"headers":{...},"body":...}
// With --kill-at the process kills itself (SIGKILL, no clean-up) once that
// share of the file has been sent. Exit status 0 on success, 1 on error.
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { Upload, FileUrlStorage } from 'tus-js-client';

function parseArgs(argv) {
  const args = { metadata: {}, json: false, retry: true };
  for (let i = 0; i < argv.length; i++) {
    const name = argv[i];
    const next = () => argv[++i];
    switch (name) {
      case '--endpoint': args.endpoint = next(); break;
      case '--file': args.file = next(); break;
      case '--storage': args.storage = next(); break;
      case '--chunk-size': args.chunkSize = Number(next()); break;
      case '--kill-at': args.killAt = Number(next()); break;
      case '--json': args.json = true; break;
      case '--no-retry': args.retry = false; break;
      case '--protocol': args.protocol = next(); break;
      case '--parallel': args.parallel = Number(next()); break;
      case '--ca': args.ca = next(); break;
      case '--metadata': {
        const [key, ...value] = next().split('=');
        args.metadata[key] = value.join('=');
        break;
      }
      default: throw new Error(`unknown argument ${name}`);
    }
  }
  if (!args.endpoint || !args.file || !args.storage) throw new Error('--endpoint, --file and --storage are needed');
  return args;
}

const RESULT_HEADERS = ['upload-offset', 'upload-complete', 'location', 'quaxel-status', 'quaxel-message', 'quaxel-upload-id',
  'quaxel-stored-name', 'quaxel-result-url'];

function describe(response) {
  if (!response) return { status: null, headers: {}, body: null };
  const headers = {};
  for (const name of RESULT_HEADERS) {
    const value = response.getHeader(name);
    if (value !== undefined && value !== null) headers[name] = value;
  }
  return { status: response.getStatus(), headers, body: response.getBody() ?? null };
}

function say(event) {
  process.stdout.write(JSON.stringify(event) + '\n');
}

const args = parseArgs(process.argv.slice(2));
if (args.ca) https.globalAgent.options.ca = fs.readFileSync(args.ca);

let lastStep = -1;
const file = fs.createReadStream(args.file);
const total = fs.statSync(args.file).size;
const options = {
  endpoint: args.endpoint,
  ...(args.protocol ? { protocol: args.protocol } : {}),
  ...(args.parallel ? { parallelUploads: args.parallel } : {}),
  metadata: { filename: path.basename(args.file), ...args.metadata },
  urlStorage: new FileUrlStorage(args.storage),
  storeFingerprintForResuming: true,
  removeFingerprintOnSuccess: true,
  retryDelays: args.retry ? [0, 500, 1000, 2000, 3000] : null,
  headers: args.json ? { Accept: 'application/json' } : {},
  onProgress(sent, size) {
    const step = Math.floor((sent / size) * 20);
    if (step !== lastStep) {
      lastStep = step;
      say({ event: 'progress', sent, total: size });
    }
    if (args.killAt !== undefined && sent >= args.killAt * size) process.kill(process.pid, 'SIGKILL');
  },
  onSuccess({ lastResponse }) {
    say({ event: 'success', url: upload.url, ...describe(lastResponse) });
    process.exit(0);
  },
  onError(error) {
    say({ event: 'error', message: String(error.message ?? error), ...describe(error.originalResponse) });
    process.exit(1);
  },
};
if (args.chunkSize) options.chunkSize = args.chunkSize;

const upload = new Upload(file, options);
const previous = await upload.findPreviousUploads();
if (previous.length > 0) {
  upload.resumeFromPreviousUpload(previous[0]);
  say({ event: 'resumed', url: previous[0].uploadUrl, total });
}
upload.start();
