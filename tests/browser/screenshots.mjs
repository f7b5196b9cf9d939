// SPDX-License-Identifier: Apache-2.0
// Takes the pictures in site/README.md: the form (light and dark), the
// progress, a cancelled sending and each kind of result, at a desktop's and
// a phone's width, from the real demo.
//
//   QUAXEL_HOST=... QUAXEL_EXTENSION=... QUAXEL_CHECK=... node tests/browser/screenshots.mjs
//
// (the paths as tests/CMakeLists.txt sets them for the browser test).
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { Demo, source, throttleUploads, desktop, phone } from "./demo_host.mjs";

const out = join(source, "site", "screenshots");
mkdirSync(out, { recursive: true });

const demo = await Demo.start();
try {
  for (const [width, viewport] of [["desktop", desktop], ["phone", phone]]) {
    const shoot = async (page, name) => {
      await page.locator("main").screenshot({ path: join(out, `${name}-${width}.png`), animations: "disabled" });
    };
    const open = async (security = "", quaxel = "", colorScheme = "light") => {
      demo.configure(security, quaxel);
      // The phone is a touch screen, as the page then speaks of choosing only.
      // Its window is tall enough for the whole page: a picture larger than
      // the window is taken with the emulation reset, a mouse's page then.
      const touch = viewport === phone;
      const context = await demo.browser.newContext({
        viewport: touch ? { ...viewport, height: 2400 } : viewport, deviceScaleFactor: 1,
        hasTouch: touch, isMobile: touch, colorScheme,
      });
      const page = await context.newPage();
      await page.goto(`${demo.url}/`);
      await page.waitForFunction(() => !document.getElementById("limit-size").textContent.includes("loading"));
      return { context, page };
    };
    const send = async (page) => {
      await page.click("#send");
      await page.waitForSelector("#results[data-done]", { timeout: 60000 });
      await page.evaluate(() => document.activeElement.blur());
    };

    // The form with three files chosen, one of them of a refused type.
    let { context, page } = await open("Maxsize=2000000\n");
    await page.setInputFiles("#files", [
      demo.file("annual-report-2026.pdf", 1_450_000),
      demo.file("site-photo.jpg", 640_000),
      demo.file("installer.exe", "MZ"),
    ]);
    await page.fill("#comment", "For the building file");
    await shoot(page, "form");
    const chosen = async (page) => {
      await page.setInputFiles("#files", [
        demo.file("annual-report-2026.pdf", 1_450_000),
        demo.file("site-photo.jpg", 640_000),
        demo.file("installer.exe", "MZ"),
      ]);
      await page.fill("#comment", "For the building file");
    };

    // Half-way through, slowed down so that the bar stands still for the picture.
    await throttleUploads(page, 400_000);
    await page.click("#send");
    await page.waitForFunction(() => document.getElementById("bar").value >= 40 &&
      /left/.test(document.getElementById("transfer").textContent), null, { timeout: 60000 });
    await page.evaluate(() => document.activeElement.blur());
    await shoot(page, "progress");
    await page.waitForSelector("#results[data-done]", { timeout: 60000 });
    await context.close();

    // The same form in the dark, as a system set to dark shows it.
    ({ context, page } = await open("Maxsize=2000000\n", "", "dark"));
    await chosen(page);
    await shoot(page, "form-dark");
    await context.close();

    // Cancelled on the way: the first file's bar where it stopped.
    ({ context, page } = await open("Maxsize=2000000\n"));
    await chosen(page);
    await throttleUploads(page, 400_000);
    await page.click("#send");
    await page.waitForFunction(() => document.querySelector("#send-list progress").value >= 30, null,
      { timeout: 60000 });
    await page.click("#cancel");
    await page.waitForSelector("#results[data-done]", { timeout: 60000 });
    await page.evaluate(() => document.activeElement.blur());
    await shoot(page, "cancelled");
    await context.close();

    // Stored, refused by type and too large, in one list.
    ({ context, page } = await open("Maxsize=500000\n"));
    await page.setInputFiles("#files", [
      demo.file("floor-plan.png", 180_000),
      demo.file("macro.vbs", "MsgBox 1"),
      demo.file("survey-video.mp4", 700_000),
    ]);
    await send(page);
    await shoot(page, "results");
    await context.close();

    // The disk too full for the reserve the configuration asks for.
    ({ context, page } = await open("FreeSpace=999999999999999999\n"));
    await page.setInputFiles("#files", demo.file("minutes.txt", "minutes"));
    await send(page);
    await shoot(page, "disk-full");
    await context.close();

    // A spool file the server cannot create: an error on the server's side.
    ({ context, page } = await open("", "TempFilename=no-such-folder/spool\n"));
    await page.setInputFiles("#files", demo.file("notes.txt", "notes"));
    await send(page);
    await shoot(page, "error");
    await context.close();
  }
} finally {
  await demo.stop();
}
console.log(`screenshots written to ${out}`);
