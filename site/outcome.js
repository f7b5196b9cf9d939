// SPDX-License-Identifier: Apache-2.0
// What an upload's answer means, in plain words, for the upload page and the
// result pages alike. The extension tells its result in one of two ways: a
// redirect to the Ok, Violation or Error page whose query carries the status
// code (the form's action asks for it), or, when it refuses a request before
// reading it, its own error page with the number in the title.
"use strict";

const QuaxelOutcome = (() => {
  // The extension does not form-encode its values ("+" is a plus sign), so
  // the query is split by hand rather than with URLSearchParams.
  function queryPairs(search) {
    const decode = (text) => {
      try {
        return decodeURIComponent(text);
      } catch (e) {
        return text;
      }
    };
    const pairs = new Map();
    for (const piece of search.replace(/^\?/, "").split("&")) {
      if (piece === "") continue;
      const eq = piece.indexOf("=");
      const name = decode(eq < 0 ? piece : piece.slice(0, eq));
      // The first value wins: the form's own fields come after the variables.
      if (!pairs.has(name)) pairs.set(name, eq < 0 ? "" : decode(piece.slice(eq + 1)));
    }
    return pairs;
  }

  // The last part of a server path: the stored name without where it lives.
  function baseName(path) {
    return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
  }

  // Binary units (1 KiB = 1024 bytes), rounded as Uppy rounds its own, so
  // that the form, the limits and Uppy's dashboard show one number for one
  // size: "100 MiB", "8.4 MiB".
  const kUnits = ["KiB", "MiB", "GiB", "TiB"];
  function formatBytes(bytes) {
    if (!Number.isFinite(bytes) || bytes < 0) return "";
    if (bytes < 1024) return `${bytes}\u00a0B`;
    let value = bytes;
    let unit = -1;
    do {
      value /= 1024;
      unit++;
    } while (value >= 1024 && unit < kUnits.length - 1);
    let shown;
    if (value % 1 === 0) shown = String(value);
    else if (unit >= 2) shown = value.toFixed(2);
    else shown = value >= 10 ? String(Math.round(value)) : value.toFixed(1);
    return `${shown}\u00a0${kUnits[unit]}`;
  }

  // Uppy's own "8.4 MB" is already counted in 1024s: only its unit's name
  // differs. The same text with the binary unit names.
  function binaryUnitNames(text) {
    return text.replace(/(\d)(\s)(KB|MB|GB|TB)\b/g, (all, digit, space, unit) => `${digit}${space}${unit[0]}iB`);
  }

  // The status code and values of a redirect's query, or null when the
  // address is none of the result pages.
  function fromRedirect(url) {
    const where = new URL(url, "http://localhost/");
    if (!/\/(ok|violation|error)\.html$/.test(where.pathname)) return null;
    const pairs = queryPairs(where.search);
    return {
      code: pairs.get("status") ?? "",
      remote: pairs.get("file") ?? "",
      stored: pairs.get("stored") ?? "",
      size: pairs.get("size") ?? "",
      page: where.pathname.replace(/^.*\//, ""),
    };
  }

  // The number of the extension's own error page, or "" when the text is not one.
  function fromErrorPage(html) {
    const match = /<title>[^<]*Error\s+(\d+)/i.exec(html);
    return match ? match[1] : "";
  }

  const codeOnly = (code) => (code ? ` (code ${code})` : "");

  // The result in plain words: { state, title, detail, next }. state is one
  // of stored, empty, refused, too-large, disk-full, exists, error. answer
  // holds code, remote, stored and size; limits the demo's published limits.
  function describe(answer, limits = {}) {
    const code = String(answer.code ?? "");
    const name = answer.remote || "The file";
    const limit = limits.maxsize > 0 ? formatBytes(limits.maxsize) : "";
    switch (code) {
      case "200": {
        if (!answer.stored) {
          return {
            state: "empty",
            title: "Form received, no file stored",
            detail: "The form arrived, but it carried no file, so nothing was stored.",
            next: "Choose a file and send again if you meant to send one.",
          };
        }
        const size = Number(answer.size);
        return {
          state: "stored",
          title: "Stored",
          detail: `${name} arrived and is stored as ${baseName(answer.stored)}` +
            (answer.size !== "" && Number.isFinite(size) ? ` (${formatBytes(size)}).` : "."),
          next: "Nothing more to do. You can send another file.",
        };
      }
      case "975":
        return {
          state: "refused",
          title: "Refused: file type not accepted",
          detail: `${name} was not stored: the server does not accept files of this type.`,
          next: "Send the content in another format, for example as a PDF or an image.",
        };
      case "921":
        return {
          state: "refused",
          title: "Refused: not a form",
          detail: "What arrived was not a form upload, so nothing was stored.",
          next: "Send the file with the page's form, or from a script as multipart/form-data.",
        };
      case "600":
        return {
          state: "too-large",
          title: "Refused: too large",
          detail: `${name} was not stored: it is larger than the server accepts` +
            (limit ? ` (the limit is ${limit} per file).` : "."),
          next: "Make the file smaller (compress it, or split it into parts) and send it again.",
        };
      case "605":
      case "970":
        return {
          state: "disk-full",
          title: "Not stored: the server is out of space",
          detail: `${name} was not stored: the server has too little free disk space` +
            `${codeOnly(code)}.`,
          next: "Try again later. If it keeps happening, tell the site's administrator.",
        };
      case "940":
        return {
          state: "exists",
          title: "Not stored: name already taken",
          detail: `${name} was not stored: a file of that name is already stored.`,
          next: "Rename the file and send it again.",
        };
      default:
        return {
          state: "error",
          title: "Not stored: something went wrong",
          detail: `${name} was not stored: the server could not finish the upload${codeOnly(code)}.`,
          next: "Try again. If it fails again, tell the site's administrator" +
            (code ? ` and quote code ${code}.` : "."),
        };
    }
  }

  // One entry of a page's result list: the name, then what happened and
  // what to do next, in describe's words; its state is in data-state.
  function resultItem(name, words) {
    const item = document.createElement("li");
    item.className = `result state-${words.state}`;
    item.dataset.state = words.state;
    const heading = document.createElement("h3");
    heading.textContent = name;
    const title = document.createElement("p");
    title.className = "result-title";
    title.textContent = words.title;
    const detail = document.createElement("p");
    detail.textContent = words.detail;
    const next = document.createElement("p");
    next.className = "next";
    next.textContent = words.next;
    item.append(heading, title, detail, next);
    return item;
  }

  return { queryPairs, baseName, formatBytes, binaryUnitNames, fromRedirect, fromErrorPage, describe, resultItem };
})();
