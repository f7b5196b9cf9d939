// SPDX-License-Identifier: Apache-2.0
// The upload page: files chosen or dropped are listed, checked against the
// published limits, then sent one request per file, so that the extension
// reports on each of them (it reports on the last file of a request only).
// Progress comes from the browser's own upload events, for all files and for
// each; the result of each request is read from the redirect the browser
// followed. Cancel aborts the request in flight and sends nothing more.
"use strict";

(() => {
  const $ = (id) => document.getElementById(id);
  const form = $("upload");
  const input = $("files");
  const drop = $("drop");
  const list = $("file-list");
  const bar = $("bar");

  const chosen = []; // { file, key }
  let limits = null; // { maxsize, reject: [], accept: [], progressPage } once published

  // Body bytes a request carries besides the file (boundaries, part headers).
  const kRequestOverhead = 1024;

  // Whether one of a list's types (lower case, ".tar.gz") matches the name as
  // the server judges it: the name, without trailing dots and blanks, ends
  // with the type, dot included.
  // Why the server is likely to refuse a file, or "" when it should pass.
  function likelyRefusal(file) {
    if (!limits) return "";
    if (limits.maxsize > 0 && file.size + kRequestOverhead >= limits.maxsize) return "too-large";
    if (QuaxelLimits.matches(limits.reject, file.name)) return "refused";
    if (limits.accept.length > 0 && !QuaxelLimits.matches(limits.accept, file.name)) return "refused";
    return "";
  }

  const kWarnings = {
    "too-large": "Over the size limit: the server will refuse it.",
    refused: "This type is not accepted: the server will refuse it.",
  };

  async function loadLimits() {
    limits = await QuaxelLimits.load();
    // The progress window is offered only when the published limits say the
    // server's page is on: without them nothing says it is (it would only
    // show an error).
    $("progress-choice").hidden = !limits?.progressPage;
    // So is the resumable page: switched off, its every upload would fail.
    $("resumable-link").hidden = !limits?.resumable;
    QuaxelLimits.show(limits);
    renderList();
  }

  function renderList() {
    list.replaceChildren();
    chosen.forEach((entry, index) => {
      const item = document.createElement("li");
      const name = document.createElement("span");
      name.className = "file-name";
      name.textContent = entry.file.name;
      const size = document.createElement("span");
      size.className = "file-size";
      size.textContent = QuaxelOutcome.formatBytes(entry.file.size);
      item.append(name, size);
      const warning = kWarnings[likelyRefusal(entry.file)];
      if (warning) {
        const note = document.createElement("span");
        note.className = "file-warning";
        note.textContent = warning;
        item.append(note);
      }
      const remove = document.createElement("button");
      remove.type = "button";
      remove.className = "remove";
      remove.textContent = "Remove";
      remove.setAttribute("aria-label", `Remove ${entry.file.name}`);
      remove.addEventListener("click", () => removeAt(index));
      item.append(remove);
      list.append(item);
    });
    $("chosen").hidden = chosen.length === 0;
  }

  function removeAt(index) {
    chosen.splice(index, 1);
    renderList();
    // Keep the keyboard where it was: the next file's button, else the picker.
    const buttons = list.querySelectorAll("button.remove");
    (buttons[Math.min(index, buttons.length - 1)] ?? input).focus();
  }

  function addFiles(files) {
    for (const file of files) {
      const key = `${file.name}\u0000${file.size}\u0000${file.lastModified}`;
      if (!chosen.some((entry) => entry.key === key)) chosen.push({ file, key });
    }
    $("form-message").hidden = true;
    renderList();
  }

  input.addEventListener("change", () => {
    addFiles(input.files);
    // The list is the state; the control is emptied so that the same file
    // can be picked again after a removal.
    input.value = "";
  });

  for (const type of ["dragenter", "dragover"]) {
    drop.addEventListener(type, (event) => {
      event.preventDefault();
      drop.classList.add("over");
    });
  }
  drop.addEventListener("dragleave", () => drop.classList.remove("over"));
  drop.addEventListener("drop", (event) => {
    event.preventDefault();
    drop.classList.remove("over");
    if (event.dataTransfer?.files?.length) addFiles(event.dataTransfer.files);
  });
  // A file dropped beside the zone would replace the page with the file.
  window.addEventListener("dragover", (event) => event.preventDefault());
  window.addEventListener("drop", (event) => event.preventDefault());

  // --- Progress -----------------------------------------------------------

  const progress = {
    total: 0,
    done: 0,
    started: 0,
    announced: 0,
  };

  function announce(text) {
    $("progress-status").textContent = text;
  }

  function showProgress(sent) {
    const fraction = progress.total > 0 ? Math.min(1, sent / progress.total) : 1;
    const percent = Math.floor(fraction * 100);
    bar.value = percent;
    $("percent").textContent = `${percent} %`;
    const seconds = (performance.now() - progress.started) / 1000;
    const parts = [`${QuaxelOutcome.formatBytes(sent)} of ${QuaxelOutcome.formatBytes(progress.total)}`];
    if (seconds > 0.5 && sent > 0 && fraction < 1) {
      const rate = sent / seconds;
      parts.push(`${QuaxelOutcome.formatBytes(Math.round(rate))}/s`);
      const left = Math.ceil((progress.total - sent) / rate);
      parts.push(left < 60 ? `about ${left} s left` : `about ${Math.ceil(left / 60)} min left`);
    }
    $("transfer").textContent = parts.join(" · ");
    // A screen reader hears every quarter, not every event.
    const quarter = Math.floor(percent / 25) * 25;
    if (quarter > progress.announced && percent < 100) {
      progress.announced = quarter;
      announce(`${quarter} percent sent.`);
    }
  }

  // One row per request while sending: its name, its own bar and how far it
  // is ("waiting", a percentage, "sent", "cancelled").
  function sendRow(label) {
    const item = document.createElement("li");
    const name = document.createElement("span");
    name.className = "file-name";
    name.textContent = label;
    const bar = document.createElement("progress");
    bar.max = 100;
    bar.value = 0;
    bar.setAttribute("aria-label", label);
    const state = document.createElement("span");
    state.className = "send-state";
    state.textContent = "waiting";
    item.append(name, bar, state);
    $("send-list").append(item);
    return {
      item,
      show(fraction) {
        const percent = Math.floor(Math.min(1, fraction) * 100);
        bar.value = percent;
        state.textContent = `${percent} %`;
      },
      end(text, outcome) {
        state.textContent = text;
        item.dataset.outcome = outcome;
      },
    };
  }

  // --- Sending ------------------------------------------------------------

  // The request in flight and whether the user cancelled the sending.
  const sending = { request: null, cancelled: false };

  // One request: the file (or none) and the note. Resolves with what the
  // server answered: { code, remote, stored, size }, or { cancelled } when
  // the user cancelled it.
  function sendOne(file, note, onSent) {
    return new Promise((resolve) => {
      const body = new FormData();
      if (file) body.append("file", file, file.name);
      if (note) body.append("comment", note);
      const request = new XMLHttpRequest();
      sending.request = request;
      request.open("POST", form.action);
      request.upload.addEventListener("progress", (event) => {
        if (event.lengthComputable && event.total > 0) onSent(event.loaded / event.total);
      });
      request.addEventListener("load", () => {
        onSent(1);
        const remote = file ? file.name : "";
        const redirect = QuaxelOutcome.fromRedirect(request.responseURL);
        if (redirect) {
          resolve({ ...redirect, remote });
        } else {
          resolve({ code: QuaxelOutcome.fromErrorPage(request.responseText), remote });
        }
      });
      // The server may close the connection on a body it refused before
      // reading it (too large); anything else is a broken connection.
      request.addEventListener("error", () => {
        const tooLarge = file && likelyRefusal(file) === "too-large";
        resolve({ code: tooLarge ? "600" : "", remote: file ? file.name : "" });
      });
      request.addEventListener("abort", () => resolve({ cancelled: "sending", remote: file ? file.name : "" }));
      request.addEventListener("loadend", () => {
        sending.request = null;
      });
      request.send(body);
    });
  }

  // A file the user cancelled: the one on its way ("sending") or one that was
  // still waiting its turn.
  function cancelledWords(answer) {
    const name = answer.remote || "Your note";
    return {
      state: "cancelled",
      title: "Cancelled: not stored",
      detail: answer.cancelled === "sending"
        ? `You cancelled the upload of ${name} before it finished; the server keeps none of it.`
        : `${name} was not sent: you cancelled before its turn.`,
      next: "Choose \u201cSend more files\u201d to send it when you are ready.",
    };
  }

  function resultItem(answer) {
    const words = answer.cancelled ? cancelledWords(answer) : QuaxelOutcome.describe(answer, limits ?? {});
    const item = QuaxelOutcome.resultItem(answer.remote || "Your note", words);
    return { item, stored: words.state === "stored", words };
  }

  function summary(stored, files, cancelled) {
    if (cancelled) {
      if (files === 0) return "You cancelled: your note was not sent.";
      return stored === 0 ? "You cancelled: no file was stored."
        : `You cancelled: ${stored} of ${files} files were stored before that.`;
    }
    if (files === 0) return "Your note was sent; no file was attached.";
    if (stored === files) return files === 1 ? "The file is stored." : `All ${files} files are stored.`;
    if (stored === 0) return files === 1 ? "The file was not stored." : "None of the files was stored.";
    return `${stored} of ${files} files are stored; the others need your attention.`;
  }

  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    const note = $("comment").value.trim();
    if (chosen.length === 0 && !note) {
      const message = $("form-message");
      message.textContent = "Choose at least one file first (or write a note to send alone).";
      message.hidden = false;
      input.focus();
      return;
    }
    // The progress window must open inside the submit event, or a popup
    // blocker stops it; /initstatus starts the file the uploads rewrite.
    if (!$("progress-choice").hidden && $("progress-window").checked) {
      const mount = new URL(form.action).pathname;
      window.open(`${mount}/initstatus`, "quaxelProgress", "width=460,height=360");
    }

    const files = chosen.map((entry) => entry.file);
    const queue = files.length > 0 ? files : [null];
    progress.total = files.reduce((sum, file) => sum + file.size, 0);
    progress.done = 0;
    progress.announced = 0;
    progress.started = performance.now();
    // The form gives way to the progress and the results until "Send more files".
    form.hidden = true;
    delete $("sending").dataset.outcome;
    $("result-list").replaceChildren();
    $("send-list").replaceChildren();
    sending.cancelled = false;
    $("cancel").hidden = false;
    $("cancel").disabled = false;
    $("summary").textContent = "";
    $("results").hidden = true;
    $("sending").hidden = false;
    $("sending-title").textContent = "Sending";
    $("sending-title").focus();
    showProgress(0);

    let stored = 0;
    const refusals = []; // the words of each request that stored nothing it carried
    const rows = queue.map((file) => sendRow(file ? file.name : "Your note"));
    for (const [index, file] of queue.entries()) {
      const row = rows[index];
      let answer;
      if (sending.cancelled) {
        answer = { cancelled: "waiting", remote: file ? file.name : "" };
      } else {
        const label = file ? file.name : "your note";
        $("current").textContent = queue.length > 1
          ? `File ${index + 1} of ${queue.length}: ${label}` : `Sending ${label}`;
        announce(queue.length > 1 ? `Sending file ${index + 1} of ${queue.length}.` : "Sending.");
        const size = file ? file.size : 0;
        row.show(0);
        answer = await sendOne(file, note, (fraction) => {
          row.show(fraction);
          showProgress(progress.done + fraction * size);
        });
        progress.done += size;
      }
      const { item, stored: ok, words } = resultItem(answer);
      if (ok) stored++;
      else if (words.state !== "empty" && words.state !== "cancelled") refusals.push(words);
      if (answer.cancelled) row.end("cancelled", "cancelled");
      else row.end(ok || words.state === "empty" ? "sent" : "not stored", words.state);
      $("result-list").append(item);
      $("results").hidden = false;
    }
    $("cancel").hidden = true;
    if (sending.cancelled) {
      // Said where the progress was, in the words of the button pressed.
      $("sending").dataset.outcome = "cancelled";
      $("sending-title").textContent = "Cancelled";
      $("percent").textContent = "";
      $("transfer").textContent = "";
    } else if (refusals.length === 0) {
      showProgress(progress.total);
      $("sending-title").textContent = "Sent";
    } else {
      // A refusal is never shown under "Sent" and a full bar: the heading
      // tells it, and the bar keeps what the browser reported sending.
      const single = queue.length === 1;
      $("sending").dataset.outcome = single ? refusals[0].state : "partly-stored";
      $("sending-title").textContent = single ? refusals[0].title : `${stored} of ${files.length} files stored`;
      $("percent").textContent = "";
      $("transfer").textContent = "";
    }
    $("current").textContent = "";
    announce(sending.cancelled ? "Sending cancelled. The results follow." : "Sending finished. The results follow.");

    $("summary").textContent = summary(stored, files.length, sending.cancelled);
    $("results").dataset.done = "";
    $("results-title").focus();
  });

  // Stops the request in flight (the server keeps nothing of a body cut
  // short) and the files after it.
  $("cancel").addEventListener("click", () => {
    sending.cancelled = true;
    $("cancel").disabled = true;
    announce("Cancelling.");
    sending.request?.abort();
  });

  $("again").addEventListener("click", () => {
    chosen.length = 0;
    renderList();
    form.reset();
    form.hidden = false;
    $("sending").hidden = true;
    $("results").hidden = true;
    delete $("results").dataset.done;
    input.focus();
  });

  loadLimits();
})();
