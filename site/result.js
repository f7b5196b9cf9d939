// SPDX-License-Identifier: Apache-2.0
// The result page a form sent without scripts lands on: the redirect's query
// carries the status, which is explained in the same words as on the upload
// page. Without a status the page's own general text stays.
"use strict";

(() => {
  const answer = QuaxelOutcome.fromRedirect(window.location.href);
  if (!answer || answer.code === "") return;
  const words = QuaxelOutcome.describe(answer);
  document.getElementById("result-heading").textContent = words.title;
  document.title = `${words.title} – Quaxel demo`;
  const item = document.createElement("li");
  item.className = `result state-${words.state}`;
  item.dataset.state = words.state;
  for (const [text, name] of [[words.detail, ""], [words.next, "next"]]) {
    const line = document.createElement("p");
    line.textContent = text;
    if (name) line.className = name;
    item.append(line);
  }
  document.getElementById("result-list").replaceChildren(item);
})();
