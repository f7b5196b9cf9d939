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
  let limits = {};

  function showLimits(data) {
    const maxsize = Number(data?.maxsize) || 0;
    const types = (value) => (Array.isArray(value) ? value.map((t) => String(t).toLowerCase()) : []);
    limits = { maxsize, reject: types(data?.reject), accept: types(data?.accept) };
    $("limit-size").textContent = data
      ? (maxsize > 0 ? `Size limit: less than ${QuaxelOutcome.formatBytes(maxsize)} per file.` : "Size limit: none.")
      : "Size limit: this server does not publish it.";
    if (!data) {
      $("limit-types").textContent = "Accepted types: this server does not publish them.";
    } else if (limits.accept.length > 0) {
      $("limit-types").textContent = `Accepted types: only ${limits.accept.join(" ")}.`;
    } else if (limits.reject.length > 0) {
      $("limit-types").textContent = `Not accepted: ${limits.reject.join(" ")}. Every other type is welcome.`;
    } else {
      $("limit-types").textContent = "Accepted types: all.";
    }
  }

  fetch("/demo/limits.json", { cache: "no-store" })
    .then((answer) => (answer.ok ? answer.json() : null))
    .catch(() => null)
    .then(showLimits);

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
      ? QuaxelOutcome.describe(answer, limits)
      : {
          state: "error",
          title: "Not stored: the upload did not finish",
          detail: `${file.name} did not reach the server whole.`,
          next: "Press retry in the list above: it goes on from where it stopped.",
        };
    const item = document.createElement("li");
    item.className = `result state-${words.state}`;
    item.dataset.state = words.state;
    item.dataset.file = file.name;
    const heading = document.createElement("h3");
    heading.textContent = file.name;
    const title = document.createElement("p");
    title.className = "result-title";
    title.textContent = words.title;
    const detail = document.createElement("p");
    detail.textContent = words.detail;
    const next = document.createElement("p");
    next.className = "next";
    next.textContent = words.next;
    item.append(heading, title, detail, next);
    // A retried file replaces its earlier result.
    $("result-list").querySelector(`li[data-id="${CSS.escape(file.id)}"]`)?.remove();
    item.dataset.id = file.id;
    $("result-list").append(item);
    $("results").hidden = false;
  }

  const uppy = new Uppy({ id: "quaxel-resumable", autoProceed: false })
    .use(Dashboard, {
      inline: true,
      target: "#dashboard",
      height: 380,
      width: "100%",
      proudlyDisplayPoweredByUppy: false,
      showProgressDetails: true,
      note: "Pieces of 1 MB; pause, resume or go offline at any time.",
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
})();
