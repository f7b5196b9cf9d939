// SPDX-License-Identifier: Apache-2.0
// The demo site in a real browser: files dropped or picked, sent with the
// page's own progress bars (or the extension's progress window), cancelled,
// each file's result told in the page; and the page at a phone's width, on
// a touch screen and in the dark.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { join } from "node:path";
import { Demo, dropFiles, throttleUploads, phone } from "./demo_host.mjs";

let demo;

before(async () => {
  demo = await Demo.start();
});

after(async () => {
  await demo?.stop();
});

async function openForm(options = {}) {
  const context = await demo.browser.newContext(options);
  const page = await context.newPage();
  await page.goto(`${demo.url}/`);
  // The limits are fetched after load; the list marks files against them.
  await page.waitForFunction(() => !document.getElementById("limit-size").textContent.includes("loading"));
  return { context, page };
}

// The results the page lists: file name, state and words, in order.
async function results(page) {
  await page.waitForSelector("#results[data-done]", { timeout: 60000 });
  return page.$$eval("#result-list li", (items) => items.map((item) => ({
    name: item.querySelector("h3").textContent,
    state: item.dataset.state,
    text: item.innerText,
  })));
}

test("two dropped files are listed, sent with the page's progress bar to 100 %, and each is reported stored", async () => {
  demo.configure();
  const { context, page } = await openForm();
  const first = demo.file("first.txt", "hello from the browser\r\n--not a boundary\r\n");
  const second = demo.file("second.bin", 300 * 1024);
  const third = demo.file("third.txt", "removed before sending");
  await dropFiles(page, "#drop", [
    { name: "first.txt", path: first }, { name: "second.bin", path: second }, { name: "third.txt", path: third },
  ]);
  const listed = await page.$$eval("#file-list li", (items) => items.map((item) => item.innerText));
  assert.equal(listed.length, 3);
  assert.match(listed[1], /second\.bin[\s\S]*300\sKiB/);
  await page.click('button[aria-label="Remove third.txt"]');
  assert.equal(await page.locator("#file-list li").count(), 2);
  // Keyboard users stay in the list after a removal.
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Remove second.bin");

  // Slowed down, so the bar is seen on its way as well as at its end.
  await throttleUploads(page, 200 * 1024);
  const seen = [];
  await page.exposeFunction("reportProgress", (value) => seen.push(value));
  await page.evaluate(() => {
    const bar = document.getElementById("bar");
    new MutationObserver(() => window.reportProgress(bar.value)).observe(bar, { attributes: true });
    const line = document.getElementById("transfer");
    new MutationObserver(() => window.reportProgress(line.textContent)).observe(line, { childList: true });
  });
  await page.fill("#comment", "two files");
  await page.click("#send");

  const reported = await results(page);
  assert.deepEqual(reported.map((r) => [r.name, r.state]), [["first.txt", "stored"], ["second.bin", "stored"]]);
  assert.match(reported[0].text, /stored as upl\d+-first\.txt/);
  assert.match(reported[1].text, /stored as upl\d+-second\.bin \(300\sKiB\)/);
  // Each file had a bar of its own, named after it, full at the end.
  for (const name of ["first.txt", "second.bin"]) {
    assert.equal(await page.getByRole("progressbar", { name }).evaluate((bar) => bar.value), 100, name);
  }
  assert.deepEqual(await page.$$eval("#send-list .send-state", (states) => states.map((s) => s.textContent)),
    ["sent", "sent"]);
  assert.ok(seen.some((value) => typeof value === "string" && /^\d+(\.\d+)?\s(B|KiB) of 300\sKiB/.test(value)),
    `bytes sent in binary units: ${seen.filter((v) => typeof v === "string").slice(0, 3)}`);
  assert.equal(await page.locator("#bar").evaluate((bar) => bar.value), 100);
  assert.equal(await page.textContent("#percent"), "100 %");
  assert.ok(seen.some((value) => typeof value === "number" && value > 0 && value < 100),
    `the bar moves before it is full: ${seen.filter((v) => typeof v === "number")}`);
  assert.ok(seen.some((value) => /\/s · about \d+ (s|min) left/.test(value)),
    "speed and time left are shown while sending");
  assert.equal(await page.textContent("#summary"), "All 2 files are stored.");
  // Focus goes to the results, which a screen reader then reads.
  assert.equal(await page.evaluate(() => document.activeElement.id), "results-title");

  const stored = await demo.storedFiles();
  assert.equal(stored.length, 2);
  assert.match(stored[0], /^upl\d+-first\.txt$/);
  assert.match(stored[1], /^upl\d+-second\.bin$/);
  assert.deepEqual(demo.stored(stored[1]), (await import("node:fs")).readFileSync(second));
  await context.close();
});

// A small upload is answered before its last progress version is due; that
// version still comes, later, and ends the window on the final page.
for (const [label, size] of [["1 KB", 1024], ["50 MB", 50 * 1024 * 1024]]) {
  test(`with the progress window chosen, the extension's window follows a ${label} upload to its end`, async () => {
    // Above the demo's limit too; the demo ships with the window's page off.
    demo.configure("Maxsize=0\n", "", "UploadStatus=1\n");
    const { context, page } = await openForm();
    const file = demo.file(`classic-${size}.bin`, size);
    await page.setInputFiles("#files", file);
    await page.check("#progress-window");
    const popupPromise = context.waitForEvent("page");
    await page.click("#send");
    const popup = await popupPromise;
    // The progress window goes from /initstatus to the progress file and reloads
    // it until it reads 100% (a listener attached now could miss the first hop).
    await popup.waitForURL(/\/progress\/z127\.0\.0\.1\.html$/, { timeout: 20000 });
    await popup.waitForFunction(() => document.body.innerText.includes("Done!"), null, { timeout: 30000 });
    // The whole body: the file and the form's framing around it.
    const received = Number((await popup.content()).match(/(\d+) bytes received\./)?.[1]);
    assert.ok(received > size && received < size + 4096, `received ${received}`);
    const reported = await results(page);
    assert.deepEqual(reported.map((r) => r.state), ["stored"]);
    await context.close();
  });
}

test("each outcome is told in plain words, with what to do next and no server path", async () => {
  demo.configure("Maxsize=200000\n");
  const cases = [
    {
      name: "tool.exe", content: "MZ", state: "refused", warning: /type is not accepted/,
      words: /not stored: the server does not accept files of this type[\s\S]*another format/,
    },
    {
      // Over the limit, but by less than the host drains, so the extension's
      // refusal page reaches the browser.
      name: "large.bin", content: 300 * 1024, state: "too-large", warning: /Over the size limit/,
      words: /larger than the server accepts \(the limit is 195\sKiB per file\)[\s\S]*Make the file smaller/,
    },
    { name: "fine.txt", content: "fine", state: "stored", warning: null, words: /stored as upl\d+-fine\.txt/ },
  ];
  const { context, page } = await openForm();
  assert.match(await page.textContent("#limits"), /Size limit: 195\sKiB per file\.[\s\S]*Not accepted: \.exe \.com/);
  await page.setInputFiles("#files", cases.map((c) => demo.file(c.name, c.content)));
  const rows = await page.$$eval("#file-list li", (items) => items.map((item) => item.innerText));
  cases.forEach((c, i) => {
    if (c.warning) assert.match(rows[i], c.warning, c.name);
    else assert.doesNotMatch(rows[i], /refuse/, c.name);
  });
  await page.click("#send");
  const reported = await results(page);
  cases.forEach((c, i) => {
    assert.equal(reported[i].name, c.name);
    assert.equal(reported[i].state, c.state, c.name);
    assert.match(reported[i].text, c.words, c.name);
  });
  const pageText = await page.innerText("body");
  assert.ok(!pageText.includes(demo.run), "no server path in the page");
  assert.doesNotMatch(reported[0].text, /stored as/, "a refused file has no stored name");
  assert.match(await page.textContent("#summary"), /1 of 3 files are stored/);
  assert.equal(await page.textContent("#sending-title"), "1 of 3 files stored");
  assert.ok(!(await demo.storedFiles()).some((name) => /tool\.exe|large\.bin/.test(name)));
  await context.close();
});

test("the server's own troubles are told as such, with what to do next", async () => {
  const cases = [
    // The reserve the configuration asks for is more than any disk has.
    { security: "FreeSpace=999999999999999999\n", quaxel: "", state: "disk-full",
      words: /too little free disk space[\s\S]*Try again later/ },
    // The spool file cannot be created: the extension redirects to Error.
    { security: "", quaxel: "TempFilename=no-such-folder/spool\n", state: "error",
      words: /could not finish the upload \(code 900\)[\s\S]*quote code 900/ },
  ];
  for (const c of cases) {
    demo.configure(c.security, c.quaxel);
    const { context, page } = await openForm();
    await page.setInputFiles("#files", demo.file("minutes.txt", "minutes"));
    await page.click("#send");
    const [reported] = await results(page);
    assert.equal(reported.state, c.state);
    assert.match(reported.text, c.words);
    assert.equal(await page.textContent("#summary"), "The file was not stored.");
    await context.close();
  }
});

test("a form with a note and no file is not called stored", async () => {
  demo.configure();
  const { context, page } = await openForm();
  await page.click("#send");
  assert.match(await page.textContent("#form-message"), /Choose at least one file/);
  await page.fill("#comment", "just a note");
  await page.click("#send");
  const reported = await results(page);
  assert.equal(reported.length, 1);
  assert.equal(reported[0].state, "empty");
  assert.match(reported[0].text, /carried no file, so nothing was stored/);
  await context.close();
});

test("without scripts the form lands on result pages that say the same in plain words", async () => {
  demo.configure();
  const context = await demo.browser.newContext({ javaScriptEnabled: false });
  const page = await context.newPage();
  for (const [name, content, url, heading] of [
    ["plain.txt", "plain", /\/ok\.html\?/, "Stored"],
    ["plain.exe", "MZ", /\/violation\.html\?/, "Refused: file type not accepted"],
  ]) {
    await page.goto(`${demo.url}/`);
    await page.setInputFiles("#files", demo.file(name, content));
    await page.click("#send");
    await page.waitForURL(url, { timeout: 30000 });
    // The words come from the page's script: look with scripts on.
    // The stored name comes without the server's folder: no path of the
    // server lands in the browser's history or a log of addresses.
    assert.ok(!decodeURIComponent(page.url()).includes(demo.run), page.url());
    const shown = await context.browser().newPage();
    await shown.goto(page.url());
    assert.equal(await shown.textContent("h1"), heading);
    assert.ok(!(await shown.innerText("body")).includes(demo.run), "no server path");
    await shown.close();
  }
  await context.close();
});

test("keyboard and screen readers: every control named, focus in reading order", async () => {
  demo.configure("", "", "UploadStatus=1\n");
  const { context, page } = await openForm();
  assert.equal(await page.getByLabel("Choose files").getAttribute("id"), "files");
  assert.equal(await page.getByLabel(/Note for the recipient/).getAttribute("id"), "comment");
  assert.equal(await page.getByRole("checkbox", { name: /Show the progress window/ }).count(), 1);
  await page.setInputFiles("#files", demo.file("keyboard.txt", "keys"));
  const order = [];
  for (let i = 0; i < 8; i++) {
    await page.keyboard.press("Tab");
    order.push(await page.evaluate(() => document.activeElement.id ||
      document.activeElement.getAttribute("aria-label") || document.activeElement.textContent.trim()));
  }
  assert.deepEqual(order, ["Skip to the form", "resumable-link", "About the extension", "files",
    "Remove keyboard.txt", "comment", "progress-window", "send"]);
  // Progress is announced through a polite live region, the bar has a name.
  assert.equal(await page.getAttribute("#progress-status", "aria-live"), "polite");
  await page.keyboard.press("Enter");
  await results(page);
  assert.equal(await page.getByRole("progressbar", { name: "Sent" }).count(), 1);
  assert.match(await page.textContent("#progress-status"), /finished/);
  await context.close();
});

test("a refused upload is shown as refused where the progress was, never as sent in full", async () => {
  demo.configure("Maxsize=200000\n");
  for (const [name, content, title] of [
    ["script.php", "<?php echo 1;", "Refused: file type not accepted"],
    ["large.bin", 300 * 1024, "Refused: too large"],
  ]) {
    const { context, page } = await openForm();
    await page.setInputFiles("#files", demo.file(name, content));
    await page.click("#send");
    const [reported] = await results(page);
    assert.notEqual(reported.state, "stored", name);
    const sending = await page.innerText("#sending");
    assert.equal(await page.textContent("#sending-title"), title, name);
    assert.doesNotMatch(sending, /Sent|100 %/, `${name}: ${sending}`);
    assert.equal(await page.getByRole("progressbar", { name: title }).count(), 1, name);
    await context.close();
  }
});

test("the progress window is offered only when the server's progress page is on", async () => {
  for (const [status, offered, published] of [["", false, true], ["UploadStatus=1\n", true, true],
    ["UploadStatus=1\n", false, false]]) {
    demo.configure("", "", status);
    // A site that publishes no limits does not say the page is on.
    if (!published) rmSync(join(demo.run, "demo", "limits.json"));
    const { context, page } = await openForm();
    assert.equal(await page.getByRole("checkbox", { name: /Show the progress window/ }).isVisible(), offered,
      status || "the demo's configuration");
    await context.close();
  }
});

test("on a touch screen the drop zone asks to choose files, not to drag them", async () => {
  demo.configure();
  for (const [label, options, hint, lead] of [
    ["mouse", {}, "Drag files here", /^Drop files below or choose them\./],
    ["touch", { viewport: phone, hasTouch: true, isMobile: true }, "Choose files from your device",
      /^Choose the files to send\./],
  ]) {
    const { context, page } = await openForm(options);
    // innerText leaves out what is not displayed; the file input is
    // described by this line.
    assert.equal(await page.innerText("#drop-hint"), hint, label);
    assert.equal(await page.locator(".drop-or").isVisible(), label === "mouse", label);
    assert.match(await page.innerText(".lead"), lead, label);
    assert.equal(await page.getAttribute("#files", "aria-describedby"), "drop-hint");
    await context.close();
  }
});

test("at a phone's width the form, the list and the results fit without sideways scrolling", async () => {
  demo.configure("Maxsize=200000\n");
  const { context, page } = await openForm({ viewport: phone });
  const fits = () => page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth);
  assert.ok(await fits(), "form");
  await page.setInputFiles("#files", [
    demo.file("a-rather-long-file-name-without-any-blanks-in-it-at-all.txt", "x"),
    demo.file("setup.exe", "MZ"),
  ]);
  assert.ok(await fits(), "file list");
  await page.click("#send");
  await results(page);
  assert.ok(await fits(), "results");
  // Titles wrap between words only: each word of a heading stays on one line.
  const split = await page.$$eval(".result-title, h1, h2", (elements) => elements.some((element) => {
    const range = document.createRange();
    const text = element.firstChild;
    if (!text || text.nodeType !== Node.TEXT_NODE) return false;
    for (const match of text.textContent.matchAll(/\S+/g)) {
      range.setStart(text, match.index);
      range.setEnd(text, match.index + match[0].length);
      if (range.getClientRects().length > 1) return true;
    }
    return false;
  }));
  assert.equal(split, false, "no word is broken across lines");
  await context.close();
});

test("Cancel aborts the request on its way, sends nothing more and says so", async () => {
  demo.configure();
  const { context, page } = await openForm();
  const names = ["plans.bin", "photos.bin"];
  await page.setInputFiles("#files", names.map((name) => demo.file(name, 2 * 1024 * 1024)));
  await throttleUploads(page, 256 * 1024);
  const posts = [];
  const aborted = [];
  page.on("request", (request) => request.method() === "POST" && posts.push(request.url()));
  page.on("requestfailed", (request) => aborted.push(request.failure()?.errorText));
  await page.click("#send");
  // Each file has its bar; the first one's moves, the second waits.
  const first = page.getByRole("progressbar", { name: "plans.bin" });
  await page.waitForFunction(() => document.querySelector("#send-list progress").value > 5, null, { timeout: 30000 });
  assert.equal(await page.getByRole("progressbar", { name: "photos.bin" }).evaluate((bar) => bar.value), 0);
  assert.match(await page.innerText("#send-list li:nth-child(2)"), /waiting/);
  await page.getByRole("button", { name: "Cancel" }).click();

  const reported = await results(page);
  assert.deepEqual(reported.map((r) => [r.name, r.state]), [["plans.bin", "cancelled"], ["photos.bin", "cancelled"]]);
  assert.match(reported[0].text, /You cancelled the upload of plans\.bin before it finished/);
  assert.match(reported[1].text, /photos\.bin was not sent/);
  assert.equal(await page.textContent("#sending-title"), "Cancelled");
  assert.equal(await page.textContent("#summary"), "You cancelled: no file was stored.");
  assert.match(await page.textContent("#progress-status"), /cancelled/);
  assert.ok(await first.evaluate((bar) => bar.value < 100), "the bar stays where it stopped");
  assert.equal(await page.getByRole("button", { name: "Cancel" }).isVisible(), false);
  // One request, aborted by the browser; none for the second file.
  assert.equal(posts.length, 1, posts.join(" "));
  assert.deepEqual(aborted, ["net::ERR_ABORTED"]);
  assert.deepEqual(await demo.storedFiles(), []);
  await context.close();
});

test("in the dark the page turns dark, as the system asks, and stays readable", async () => {
  demo.configure();
  const colours = {};
  for (const scheme of ["light", "dark"]) {
    const { context, page } = await openForm({ colorScheme: scheme });
    await page.setInputFiles("#files", demo.file("dark.txt", "dark"));
    colours[scheme] = await page.evaluate(() => {
      // Relative luminance of a computed "rgb(r, g, b)" colour.
      const luminance = (colour) => {
        const [r, g, b] = colour.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number).map((c) => {
          const v = c / 255;
          return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
        });
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
      };
      const contrast = (a, b) => (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
      const style = (selector) => getComputedStyle(document.querySelector(selector));
      const card = luminance(style("main").backgroundColor);
      return {
        page: luminance(style("body").backgroundColor),
        card,
        // Text, muted text, the send button's label and a warning on the card.
        contrasts: [["h1", "color"], [".lead", "color"], [".file-size", "color"]].map(([selector, property]) =>
          contrast(luminance(style(selector)[property]), card)),
        button: contrast(luminance(style("#send").color), luminance(style("#send").backgroundColor)),
        scheme: style(":root").colorScheme,
      };
    });
    await context.close();
  }
  assert.ok(colours.light.card > 0.8 && colours.light.page > 0.8, JSON.stringify(colours.light));
  assert.ok(colours.dark.card < 0.05 && colours.dark.page < 0.05, JSON.stringify(colours.dark));
  assert.equal(colours.dark.scheme, "dark");
  for (const scheme of ["light", "dark"]) {
    for (const ratio of [...colours[scheme].contrasts, colours[scheme].button]) {
      assert.ok(ratio >= 4.5, `${scheme}: contrast ${ratio.toFixed(2)} in ${JSON.stringify(colours[scheme])}`);
    }
  }
});
// The README's own form, sent with no file chosen: the browser sends the
// empty file input as a part with filename="", and the upload is a form of
// its text fields, the one after the file input included.
test("the README's form sent without a file arrives as a form of its fields", async () => {
  demo.configure();
  const context = await demo.browser.newContext();
  const page = await context.newPage();
  await page.goto(`${demo.url}/ok.html`);
  await page.setContent(`<form method="post" enctype="multipart/form-data"
      action="${demo.url}/upload?s=!QXL_UPLOAD_STATUS&f=!QXL_REMOTE_FILENAME">
    <input type="file" name="file" multiple>
    <input type="text" name="comment">
    <button>Send</button>
  </form>`);
  await page.fill('input[name="comment"]', "see you");
  await Promise.all([page.waitForURL(/\/(ok|violation|error)\.html\?/), page.click("button")]);
  const landed = new URL(page.url());
  assert.equal(landed.pathname, "/ok.html");
  assert.equal(landed.search, "?s=200&f=&file=&comment=see%20you");
  assert.deepEqual(await demo.storedFiles(), []);
  await context.close();
});

// A form page on another origin posts to the mount with fetch() and reads the
// JSON answer when the configuration lists that origin, with a preflight
// when the page sends a header of its own; an origin not listed cannot read it.
test("a page on a listed origin posts the form and reads the answer across origins", async () => {
  const port = new URL(demo.url).port;
  const other = `http://localhost:${port}`;
  const post = (page, headers) => page.evaluate(async ({ url, headers }) => {
    const body = new FormData();
    body.append("note", "from another site");
    body.append("doc", new Blob(["cross\n"]), "cross.txt");
    try {
      const response = await fetch(url, { method: "POST", body, headers: { Accept: "application/json", ...headers } });
      return { status: response.status, answer: await response.json() };
    } catch (error) {
      return { blocked: String(error) };
    }
  }, { url: `${demo.url}/upload`, headers });

  for (const [allowOrigin, readable] of [[other, true], ["https://elsewhere.example", false]]) {
    demo.configure(`AllowOrigin=${allowOrigin}\n`);
    const context = await demo.browser.newContext();
    const page = await context.newPage();
    await page.goto(`${other}/ok.html`);
    for (const headers of [{}, { "X-Requested-With": "fetch" }]) {
      const result = await post(page, headers);
      if (readable) {
        assert.equal(result.status, 200, JSON.stringify(result));
        assert.equal(result.answer.code, "200");
        assert.deepEqual(result.answer.fields, [{ name: "note", value: "from another site" }]);
      } else {
        assert.match(result.blocked ?? "", /TypeError/, JSON.stringify(result));
      }
      for (const name of await demo.storedFiles()) rmSync(join(demo.run, "uploads", name));
    }
    await context.close();
  }
});
