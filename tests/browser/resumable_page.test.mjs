// SPDX-License-Identifier: Apache-2.0
// The demo's resumable page in a real browser: Uppy sends files in pieces
// with the tus protocol; the network drops mid-upload and comes back, and
// the upload finishes where it stopped; pause and resume; each file's result
// told in the form page's plain words; sizes in the same units as the form
// and the dashboard dark when the system is.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { Demo, throttleUploads } from "./demo_host.mjs";

let demo;

before(async () => {
  demo = await Demo.start();
});

after(async () => {
  await demo?.stop();
});

async function openPage() {
  const context = await demo.browser.newContext();
  const page = await context.newPage();
  await page.goto(`${demo.url}/resumable.html`);
  await page.waitForFunction(() => window.quaxelUppy !== undefined, null, { timeout: 10000 });
  return { context, page };
}

const sent = (page) => page.evaluate(() => window.quaxelUppy.getFiles()[0]?.progress.bytesUploaded ?? 0);

async function results(page, count) {
  await page.waitForFunction((n) => document.querySelectorAll("#result-list li[data-state]").length >= n,
    count, { timeout: 90000 });
  return page.$$eval("#result-list li", (items) => items.map((item) => ({
    name: item.querySelector("h3").textContent, state: item.dataset.state, text: item.innerText,
  })));
}

test("the network drops mid-upload and comes back: the upload goes on where it stopped and the file is stored whole", async () => {
  demo.configure();
  const { context, page } = await openPage();
  const size = 6 * 1024 * 1024;
  const path = demo.file("survey.bin", size);
  await page.setInputFiles(".uppy-Dashboard-input >> nth=0", path);
  const throttled = await throttleUploads(page, 1024 * 1024);
  await page.click(".uppy-StatusBar-actionBtn--upload");
  await page.waitForFunction(() => (window.quaxelUppy.getFiles()[0]?.progress.bytesUploaded ?? 0) > 2 * 1024 * 1024,
    null, { timeout: 30000 });

  // The throttle's own DevTools session must say offline too, or its
  // conditions keep the page's requests going.
  await context.setOffline(true);
  await throttled.send("Network.emulateNetworkConditions", {
    offline: true, latency: 0, downloadThroughput: -1, uploadThroughput: -1,
  });
  await page.waitForTimeout(1500);
  const whileOffline = await sent(page);
  await page.waitForTimeout(1500);
  assert.ok(whileOffline < size, "not finished while offline");
  assert.equal(await sent(page), whileOffline, "nothing moves while offline");
  assert.deepEqual(await demo.storedFiles(), [".resumable"]);

  await context.setOffline(false);
  await throttled.send("Network.emulateNetworkConditions", {
    offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: 1024 * 1024,
  });
  const [result] = await results(page, 1);
  assert.equal(result.name, "survey.bin");
  assert.equal(result.state, "stored");
  assert.match(result.text, /survey\.bin arrived and is stored as upl\d+-survey\.bin \(6\sMiB\)/);
  const stored = (await demo.storedFiles()).filter((name) => !name.startsWith("."));
  assert.equal(stored.length, 1);
  assert.deepEqual(demo.stored(stored[0]), readFileSync(path));
  // It went on from the server's offset: it asked for it once back online.
  const hostLog = readFileSync(join(demo.run, "logs", "host.log"), "utf8");
  assert.match(hostLog, /"HEAD \/upload\/files\/[0-9a-f]{32} HTTP\/1\.1" 200/);
  assert.equal((hostLog.match(/"POST \/upload\/files\/ HTTP\/1\.1" 201/g) ?? []).length, 1, "one upload, created once");
  await context.close();
});

test("a paused upload resumes, and a type the server refuses is refused before it is sent", async () => {
  demo.configure();
  const logBefore = readFileSync(join(demo.run, "logs", "host.log"), "utf8").length;
  const { context, page } = await openPage();
  const path = demo.file("minutes.pdf", 3 * 1024 * 1024);
  await page.setInputFiles(".uppy-Dashboard-input >> nth=0", [path, demo.file("tool.exe", "MZ")]);
  // The published limits reached Uppy: the refused type never joins the
  // list, so no upload of it fails and offers a useless retry.
  assert.deepEqual(await page.evaluate(() => window.quaxelUppy.getFiles().map((f) => f.name)), ["minutes.pdf"]);
  assert.match(await page.innerText(".uppy-Informer"), /tool\.exe: this type is not accepted here/);
  await throttleUploads(page, 512 * 1024);
  await page.click(".uppy-StatusBar-actionBtn--upload");
  await page.waitForFunction(() => (window.quaxelUppy.getFiles().find((f) => f.name === "minutes.pdf")
    ?.progress.bytesUploaded ?? 0) > 512 * 1024, null, { timeout: 30000 });
  await page.evaluate(() => window.quaxelUppy.pauseAll());
  await page.waitForTimeout(1500);
  const paused = await page.evaluate(() => window.quaxelUppy.getFiles().find((f) => f.name === "minutes.pdf").progress.bytesUploaded);
  await page.waitForTimeout(1000);
  assert.equal(await page.evaluate(() => window.quaxelUppy.getFiles().find((f) => f.name === "minutes.pdf").progress.bytesUploaded),
    paused, "nothing moves while paused");
  await page.evaluate(() => window.quaxelUppy.resumeAll());
  const reported = await results(page, 1);
  assert.deepEqual(reported.map((r) => [r.name, r.state]), [["minutes.pdf", "stored"]]);
  const hostLog = readFileSync(join(demo.run, "logs", "host.log"), "utf8").slice(logBefore);
  assert.equal((hostLog.match(/"POST \/upload\/files\/ HTTP\/1\.1"/g) ?? []).length, 1, "only the accepted file is created");
  await context.close();
});

test("switched off, resumable uploads are not offered: no link on the form, a plain notice on the page", async () => {
  demo.configure("", "", "", "Enable=no\n");
  const context = await demo.browser.newContext();
  const page = await context.newPage();
  await page.goto(`${demo.url}/`);
  await page.waitForFunction(() => !document.getElementById("limit-size").textContent.includes("loading"));
  assert.equal(await page.isVisible("#resumable-link"), false);
  await page.goto(`${demo.url}/resumable.html`);
  await page.waitForSelector("#resumable-off", { state: "visible", timeout: 10000 });
  assert.equal(await page.evaluate(() => window.quaxelUppy), undefined);
  demo.configure();
  await page.goto(`${demo.url}/`);
  await page.waitForSelector("#resumable-link", { state: "visible", timeout: 10000 });
  await context.close();
});

test("one size reads the same in the limits, the form's list and Uppy's dashboard", async () => {
  demo.configure("Maxsize=104857600\n");
  const path = demo.file("drawings.bin", 8808038);  // 8.4 MiB
  const context = await demo.browser.newContext();
  const texts = [];
  for (const [address, input] of [["/", "#files"], ["/resumable.html", ".uppy-Dashboard-input >> nth=0"]]) {
    const page = await context.newPage();
    await page.goto(`${demo.url}${address}`);
    await page.waitForFunction(() => !document.getElementById("limit-size").textContent.includes("loading"));
    await page.setInputFiles(input, path);
    assert.equal(await page.textContent("#limit-size"), "Size limit: 100\u00a0MiB per file.", address);
    await page.waitForFunction(() => /8\.4\sMiB/.test(document.querySelector("main").innerText), null, { timeout: 5000 })
      .catch(() => {});
    texts.push([address, await page.innerText("main")]);
  }
  for (const [address, text] of texts) {
    assert.match(text, /drawings\.bin[\s\S]*8\.4\sMiB/, address);
    assert.doesNotMatch(text, /\d\s?(kB|KB|MB|GB)\b/, `${address}: one unit system`);
  }
  await context.close();
});

test("Uppy's dashboard is dark when the system asks for dark pages, as the page around it", async () => {
  demo.configure();
  for (const scheme of ["light", "dark"]) {
    const context = await demo.browser.newContext({ colorScheme: scheme });
    const page = await context.newPage();
    await page.goto(`${demo.url}/resumable.html`);
    await page.waitForFunction(() => window.quaxelUppy !== undefined, null, { timeout: 10000 });
    assert.equal(await page.getAttribute(".uppy-Dashboard", "data-uppy-theme"), scheme);
    const [pageDark, dashboardDark] = await page.evaluate(() => {
      const dark = (element) => {
        const [r, g, b] = getComputedStyle(element).backgroundColor.match(/\d+/g).map(Number);
        return r + g + b < 3 * 80;
      };
      return [dark(document.querySelector("main")), dark(document.querySelector(".uppy-Dashboard-inner"))];
    });
    assert.deepEqual([pageDark, dashboardDark], [scheme === "dark", scheme === "dark"], scheme);
    await context.close();
  }
});
