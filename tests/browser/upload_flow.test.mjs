// The demo site in a real browser: pick files, submit, watch the progress
// window load the progress file, land on the result page.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, writeFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";

const source = process.env.QUAXEL_SOURCE_DIR ?? resolve(import.meta.dirname, "../..");
const hostBinary = process.env.QUAXEL_HOST;
const extension = process.env.QUAXEL_EXTENSION;
const chromiumPath = process.env.QUAXEL_CHROMIUM ?? "/usr/bin/chromium";

let run, host, baseUrl, browser;

function startHost() {
  return new Promise((resolveStart, reject) => {
    const child = spawn(hostBinary, [
      "--listen", "127.0.0.1:0", "--root", join(source, "site"),
      "--extension", `/upload=${extension}`, "--config-dir", join(run, "config"),
      "--progress", `/progress=${join(run, "progress")}`, "--log", join(run, "logs", "host.log"),
    ], {
      // Short pauses, so the progress window sees a few rewrites without slowing the test.
      env: { ...process.env, QUAXEL_PAUSE_SCALE: "0.05" },
      stdio: ["ignore", "pipe", "inherit"],
    });
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const match = out.match(/http:\/\/127\.0\.0\.1:(\d+)\//);
      if (match) resolveStart({ child, url: `http://127.0.0.1:${match[1]}` });
    });
    child.on("exit", (code) => reject(new Error(`host exited with ${code}: ${out}`)));
  });
}

// The demo's configuration, with extra lines added to its [Security] section.
function configure(security = "") {
  const template = readFileSync(join(source, "site", "upload.ini.example"), "utf8");
  writeFileSync(join(run, "config", "upload.ini"),
    template.replaceAll("@RUN_DIR@", run).replaceAll("@SITE_URL@", baseUrl)
      .replace("[Security]\n", `[Security]\n${security}`));
}

// The stored files, once the request has ended: the browser has its redirect
// before the extension removes the spooled body.
async function storedFiles() {
  const deadline = Date.now() + 10000;
  let names = readdirSync(join(run, "uploads")).sort();
  while (names.some((name) => name.startsWith("~qxl")) && Date.now() < deadline) {
    await new Promise((wake) => setTimeout(wake, 20));
    names = readdirSync(join(run, "uploads")).sort();
  }
  return names;
}

before(async () => {
  run = mkdtempSync(join(tmpdir(), "qxbrowser-"));
  for (const dir of ["config", "uploads", "logs", "progress"]) mkdirSync(join(run, dir));
  ({ child: host, url: baseUrl } = await startHost());
  browser = await chromium.launch({
    executablePath: chromiumPath,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
});

after(async () => {
  await browser?.close();
  if (host && host.exitCode === null) {
    const exited = new Promise((r) => host.once("exit", r));
    host.kill("SIGTERM");
    await exited;
  }
  rmSync(run, { recursive: true, force: true });
});

test("two files and a comment land on the Ok page, with the progress window following", async () => {
  configure();
  const files = join(run, "files");
  mkdirSync(files);
  const big = Buffer.alloc(6 * 1024 * 1024);
  for (let i = 0; i < big.length; i++) big[i] = (i * 7919) & 0xff;
  writeFileSync(join(files, "first.txt"), "hello from the browser\r\n--not a boundary\r\n");
  writeFileSync(join(files, "second.bin"), big);

  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`${baseUrl}/`);
  await page.setInputFiles('input[type="file"]', [join(files, "first.txt"), join(files, "second.bin")]);
  await page.fill('input[name="comment"]', "two files");

  const popupPromise = context.waitForEvent("page");
  await page.click('button[type="submit"]');
  const popup = await popupPromise;
  await page.waitForURL(/\/ok\.html\?/, { timeout: 60000 });
  // The progress window goes from /initstatus to the progress file and reloads
  // it until it reads 100% (a listener attached now could miss the first hop).
  await popup.waitForURL(/\/progress\/z127\.0\.0\.1\.html$/, { timeout: 20000 });
  await popup.waitForFunction(() => document.body.innerText.includes("Done!"), null, { timeout: 20000 });

  const table = await page.locator("#variables").innerText();
  assert.match(table, /200/);
  assert.match(table, /second\.bin/);
  assert.match(table, new RegExp(String(big.length)));
  assert.match(table, /two files/);
  const stored = await storedFiles();
  assert.equal(stored.length, 2);
  assert.match(stored[0], /^upl\d+-first\.txt$/);
  assert.match(stored[1], /^upl\d+-second\.bin$/);
  assert.deepEqual(readFileSync(join(run, "uploads", stored[1])), big);
  await context.close();
});

test("a refused file type lands on the Violation page", async () => {
  configure("RejectExt=.EXE .COM\n");
  const files = join(run, "refused");
  mkdirSync(files);
  writeFileSync(join(files, "tool.exe"), "MZ");
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`${baseUrl}/`);
  await page.uncheck("#progress");
  await page.setInputFiles('input[type="file"]', join(files, "tool.exe"));
  await page.click('button[type="submit"]');
  await page.waitForURL(/\/error\.html\?/, { timeout: 30000 });
  const table = await page.locator("#variables").innerText();
  assert.match(table, /975/);
  assert.ok(!(await storedFiles()).some((name) => name.endsWith("tool.exe")));
  await context.close();
});
