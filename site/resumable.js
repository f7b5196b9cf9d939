// SPDX-License-Identifier: Apache-2.0
// The resumable page: Uppy's dashboard sends each file with the tus protocol
// to the extension's /upload/files/ in pieces, pauses, resumes and retries
// after a dropped connection; when a file ends, the extension's answer
// (Quaxel-Status and Quaxel-Stored-Name headers, the same codes as the form)
// is told in the same plain words as on the form page.
"use strict";

(() => {
  const $ = (id) => document.getElementById(id);
  // Pieces small enough that a dropped connection costs little, large
  // enough that a file of the demo's size is a handful of requests.
  const kPieceSize = 1024 * 1024;
  let limits = null;

  if (!window.Uppy) {
    $("no-uppy").hidden = false;
    return;
  }
  const { Uppy, Dashboard, Tus } = window.Uppy;

  // The extension's result, read from the last answer the file got.
  function answerOf(file, xhr) {
    const header = (name) => (xhr && xhr.readyState >= 2 ? xhr.getResponseHeader(name) : null);
    let stored = header("Quaxel-Stored-Name") ?? "";
    try {
      stored = decodeURIComponent(stored);
    } catch (e) {
      // Shown as sent.
    }
    return { code: header("Quaxel-Status") ?? "", remote: file.name, stored, size: String(file.size) };
  }

  function report(file, xhr) {
    const answer = answerOf(file, xhr);
    const words = answer.code
      ? QuaxelOutcome.describe(answer, limits ?? {})
      : {
          state: "error",
          title: "Not stored: the upload did not finish",
          detail: `${file.name} did not reach the server whole.`,
          next: "Press retry in the list above: it goes on from where it stopped.",
        };
    const item = QuaxelOutcome.resultItem(file.name, words);
    item.dataset.file = file.name;
    // A retried file replaces its earlier result.
    $("result-list").querySelector(`li[data-id="${CSS.escape(file.id)}"]`)?.remove();
    item.dataset.id = file.id;
    $("result-list").append(item);
    $("results").hidden = false;
  }

  // Uppy counts sizes in 1024s, as the rest of the page does, but names
  // them "MB": its size texts get the binary names ("8.4 MiB"), so that one
  // size reads the same in the dashboard, the limits and the results. Only
  // the texts that show sizes are touched, never a file's name.
  const kSizeTexts = ".uppy-Dashboard-Item-statusSize, .uppy-StatusBar-statusSecondary, " +
    ".uppy-StatusBar-additionalInfo, .uppy-Informer";
  function nameUnits(root) {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let text = walker.nextNode(); text; text = walker.nextNode()) {
      if (!text.parentElement?.closest(kSizeTexts)) continue;
      const named = QuaxelOutcome.binaryUnitNames(text.data);
      if (named !== text.data) text.data = named;
    }
  }
  new MutationObserver(() => nameUnits($("dashboard")))
    .observe($("dashboard"), { subtree: true, childList: true, characterData: true });

  // Uppy gets the published limits, so that a file the server would refuse
  // is refused before a byte is sent (no Retry that could never help).
  function start(published) {
    limits = published;
    QuaxelLimits.show(limits);
    if (limits && !limits.resumable) {
      $("resumable-off").hidden = false;
      $("dashboard").hidden = true;
      return;
    }
    const restrictions = {};
    // Maxsize refuses an upload of Maxsize bytes or more.
    if (limits?.maxsize > 0) restrictions.maxFileSize = limits.maxsize - 1;
    if (limits?.accept.length > 0) restrictions.allowedFileTypes = limits.accept;
    const uppy = new Uppy({
      id: "quaxel-resumable",
      autoProceed: false,
      restrictions,
      onBeforeFileAdded(file) {
        if (!limits) return true;
        const refused = QuaxelLimits.matches(limits.reject, file.name) ||
          (limits.accept.length > 0 && !QuaxelLimits.matches(limits.accept, file.name));
        if (!refused) return true;
        uppy.info(`${file.name}: this type is not accepted here.`, "error", 5000);
        return false;
      },
    })
      .use(Dashboard, {
        inline: true,
        target: "#dashboard",
        height: 380,
        width: "100%",
        // Light or dark as the visitor's system asks, as the page's own style.
        theme: "auto",
        proudlyDisplayPoweredByUppy: false,
        showProgressDetails: true,
        note: "Pieces of 1 MiB; pause, resume or go offline at any time.",
      })
      .use(Tus, {
        endpoint: "/upload/files/",
        chunkSize: kPieceSize,
        retryDelays: [0, 1000, 3000, 5000, 10000],
        removeFingerprintOnSuccess: true,
      });
    uppy.on("upload-success", (file, response) => report(file, response?.body?.xhr));
    uppy.on("upload-error", (file, error, response) => report(file, response?.body?.xhr));
    window.quaxelUppy = uppy;  // for the browser test
  }
  QuaxelLimits.load().then(start);
})();
