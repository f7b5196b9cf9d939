// SPDX-License-Identifier: Apache-2.0
// The demo as run-demo.sh serves it, in a temporary folder on a port the
// system picks: the host with the site, the extension, the progress folder
// and the published limits; Debian's Chromium to look at it.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, writeFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";

export const source = process.env.QUAXEL_SOURCE_DIR ?? resolve(import.meta.dirname, "../..");
const hostBinary = process.env.QUAXEL_HOST;
const extension = process.env.QUAXEL_EXTENSION;
const checkBinary = process.env.QUAXEL_CHECK;
const chromiumPath = process.env.QUAXEL_CHROMIUM ?? "/usr/bin/chromium";

function startHost(run) {
  return new Promise((resolveStart, reject) => {
    const child = spawn(hostBinary, [
      "--listen", "127.0.0.1:0", "--root", join(source, "site"),
      "--extension", `/upload=${extension}`, "--config-dir", join(run, "config"),
      "--progress", `/progress=${join(run, "progress")}`, "--progress", `/demo=${join(run, "demo")}`,
      "--log", join(run, "logs", "host.log"),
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

export class Demo {
  static async start() {
    const demo = new Demo();
    demo.run = mkdtempSync(join(tmpdir(), "qxbrowser-"));
    for (const dir of ["config", "uploads", "logs", "progress", "demo", "files"]) {
      mkdirSync(join(demo.run, dir));
    }
    ({ child: demo.host, url: demo.url } = await startHost(demo.run));
    demo.browser = await chromium.launch({
      executablePath: chromiumPath,
      args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync"],
    });
    return demo;
  }

  async stop() {
    await this.browser?.close();
    if (this.host && this.host.exitCode === null) {
      const exited = new Promise((r) => this.host.once("exit", r));
      this.host.kill("SIGTERM");
      await exited;
    }
    rmSync(this.run, { recursive: true, force: true });
  }

  // The demo's configuration with lines put first in its [Security],
  // [Quaxel], [UploadStatus] and [Resumable] sections (the first of a key wins), and the
  // limits the page shows written from it as run-demo.sh writes them.
  // The store is emptied: the file counter lives in the configuration and
  // starts again with it.
  configure(security = "", quaxel = "", uploadStatus = "", resumable = "") {
    for (const name of readdirSync(join(this.run, "uploads"))) {
      rmSync(join(this.run, "uploads", name), { recursive: true, force: true });
    }
    const template = readFileSync(join(source, "site", "upload.ini.example"), "utf8");
    const config = join(this.run, "config", "upload.ini");
    writeFileSync(config, template.replaceAll("@RUN_DIR@", this.run)
      .replace("[Security]\n", `[Security]\n${security}`).replace("[Quaxel]\n", `[Quaxel]\n${quaxel}`)
      .replace("[UploadStatus]\n", `[UploadStatus]\n${uploadStatus}`)
      .replace("[Resumable]\n", `[Resumable]\n${resumable}`));
    writeFileSync(join(this.run, "demo", "limits.json"), execFileSync(checkBinary, ["--limits", config]));
  }

  // A file under the test's folder: text, or a Buffer, or a size to fill.
  file(name, content) {
    const path = join(this.run, "files", name);
    if (typeof content === "number") {
      const bytes = Buffer.alloc(content);
      for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7919) & 0xff;
      content = bytes;
    }
    writeFileSync(path, content);
    return path;
  }

  // The stored files, once the requests have ended: the browser has its
  // redirect before the extension removes the spooled body.
  async storedFiles() {
    const deadline = Date.now() + 10000;
    let names = readdirSync(join(this.run, "uploads")).sort();
    while (names.some((name) => name.startsWith("~qxl")) && Date.now() < deadline) {
      await new Promise((wake) => setTimeout(wake, 20));
      names = readdirSync(join(this.run, "uploads")).sort();
    }
    return names;
  }

  stored(name) {
    return readFileSync(join(this.run, "uploads", name));
  }
}

// Drops files on the element as a user's drag from the desktop does: a drop
// event whose DataTransfer holds the files.
export async function dropFiles(page, selector, files) {
  const payload = files.map(({ name, path }) => ({ name, bytes: [...readFileSync(path)] }));
  const transfer = await page.evaluateHandle((items) => {
    const data = new DataTransfer();
    for (const { name, bytes } of items) data.items.add(new File([new Uint8Array(bytes)], name));
    return data;
  }, payload);
  await page.dispatchEvent(selector, "dragenter", { dataTransfer: transfer });
  await page.dispatchEvent(selector, "dragover", { dataTransfer: transfer });
  await page.dispatchEvent(selector, "drop", { dataTransfer: transfer });
}

// Slows the page's uploads to bytesPerSecond, so progress can be watched.
export async function throttleUploads(page, bytesPerSecond) {
  const session = await page.context().newCDPSession(page);
  await session.send("Network.enable");
  await session.send("Network.emulateNetworkConditions", {
    offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: bytesPerSecond,
  });
  return session;
}

export const phone = { width: 390, height: 844 };
export const desktop = { width: 1280, height: 900 };
