// Shows the upload's variables from the query string in a table. Every value
// came from the client's request, so it is only ever set as text.
"use strict";

const LABELS = {
  status: "Status code",
  id: "Upload ID",
  file: "File sent",
  stored: "Stored as",
  size: "Size (bytes)",
};

const MEANINGS = {
  "200": "Upload stored",
  "900": "The server could not create its spool file",
  "910": "The server ran out of memory",
  "920": "No data arrived (empty request)",
  "930": "The server could not read its spool file back",
  "940": "A file of that name already exists",
  "950": "The request held no complete file part",
  "960": "The file could not be created",
  "970": "Writing the file failed",
  "975": "This file type is not accepted",
  "980": "The file could not be positioned",
  "999": "Unexpected internal error",
};

// The extension does not form-encode its values ("+" is a plus sign), so the
// query is split by hand rather than with URLSearchParams.
function queryPairs(search) {
  const decode = (text) => {
    try {
      return decodeURIComponent(text);
    } catch (e) {
      return text;
    }
  };
  return search.replace(/^\?/, "").split("&").filter((piece) => piece !== "").map((piece) => {
    const eq = piece.indexOf("=");
    return eq < 0 ? [decode(piece), ""] : [decode(piece.slice(0, eq)), decode(piece.slice(eq + 1))];
  });
}

function addRow(table, name, value) {
  const row = table.insertRow();
  const th = document.createElement("th");
  th.textContent = name;
  row.appendChild(th);
  row.insertCell().textContent = value;
}

function showResult() {
  const table = document.getElementById("variables");
  const pairs = queryPairs(window.location.search);
  for (const [name, value] of pairs) {
    addRow(table, LABELS[name] || name, value);
    if (name === "status" && MEANINGS[value]) {
      addRow(table, "Meaning", MEANINGS[value]);
    }
  }
  if (pairs.length === 0) {
    document.getElementById("empty").hidden = false;
  }
}

showResult();
