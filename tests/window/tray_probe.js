// Uploads on every change of the file, as the page does with automatic
// upload on, and reports what the desktop asks of the page.
(async () => {
  bridge.listen("scan-file-changed", async () => {
    say("changed while " + document.visibilityState);
    say("upload " + (await outcome(call("upload_scan", { body: '{"scans":[]}' }).then((reply) => reply.status))));
  });
  bridge.listen("upload-now-requested", (payload) => say("upload now requested " + JSON.stringify(payload)));
  document.addEventListener("visibilitychange", async () => {
    say("visibility " + document.visibilityState);
    if (document.visibilityState === "hidden") {
      say("notify key-refused " + (await outcome(call("notify_user", { kind: "key-refused" }))));
    }
  });
  say("watch " + (await outcome(call("watch_file", { path: "@FILE@" }))));
  await untilFile("@WORK@/close-1");
  probe.postMessage("close");
  await untilFile("@WORK@/close-2");
  probe.postMessage("close");
})().catch((error) => say("probe failed: " + error));
