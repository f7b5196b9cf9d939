// SPDX-License-Identifier: Apache-2.0
// The upload limits the server publishes (/demo/limits.json), for the pages
// that send files: read once, and told in the page's "Before you send" list.
"use strict";

const QuaxelLimits = (() => {
  // { maxsize, reject: [], accept: [], progressPage, resumable }, types in lower case;
  // null when the server publishes none.
  async function load() {
    try {
      const answer = await fetch("/demo/limits.json", { cache: "no-store" });
      if (!answer.ok) return null;
      const data = await answer.json();
      const types = (value) => (Array.isArray(value) ? value.map((t) => String(t).toLowerCase()) : []);
      return {
        maxsize: Number(data.maxsize) || 0, reject: types(data.reject), accept: types(data.accept),
        progressPage: data.progress_page !== false,
        resumable: data.resumable === true,
      };
    } catch (e) {
      return null;
    }
  }

  // Writes the limits (null: unpublished) into #limit-size and #limit-types.
  function show(limits) {
    const size = document.getElementById("limit-size");
    const types = document.getElementById("limit-types");
    if (!limits) {
      size.textContent = "Size limit: this server does not publish it.";
      types.textContent = "Accepted types: this server does not publish them.";
      return;
    }
    size.textContent = limits.maxsize > 0
      ? `Size limit: ${QuaxelOutcome.formatBytes(limits.maxsize)} per file.`
      : "Size limit: none.";
    if (limits.accept.length > 0) {
      types.textContent = `Accepted types: only ${limits.accept.join(" ")}.`;
    } else if (limits.reject.length > 0) {
      types.textContent = `Not accepted: ${limits.reject.join(" ")}. Every other type is welcome.`;
    } else {
      types.textContent = "Accepted types: all.";
    }
  }

  // Whether a file name ends in a type of the list, judged as the server
  // judges it (trailing dots and blanks dropped, without regard to case).
  function matches(list, name) {
    const judged = name.replace(/[. ]+$/, "").toLowerCase();
    return list.some((type) => type.startsWith(".") && judged.endsWith(type));
  }

  return { load, show, matches };
})();
