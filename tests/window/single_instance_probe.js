// The first instance watches the file, then waits to be told to close.
(async () => {
  say("watch " + (await outcome(call("watch_file", { path: "@FILE@" }))));
  await untilFile("@WORK@/close");
  probe.postMessage("close");
})().catch((error) => say("probe failed: " + error));
