// Opens the progress window as the form is submitted: the extension's
// /initstatus page starts the progress file that the upload then rewrites.
// It must open inside the submit event, or a popup blocker stops it.
"use strict";

document.getElementById("upload").addEventListener("submit", () => {
  if (document.getElementById("progress").checked) {
    window.open("/upload/initstatus", "quaxelProgress", "width=460,height=320");
  }
});
