// The "Start with the desktop session" setting through its two commands;
// the entry is left in place for the test to start.
(async () => {
  const entry = "@CONFIG@/autostart/com.brokerly.sync.desktop";
  say("get " + (await outcome(call("get_autostart", {}))));
  say("set true " + (await outcome(call("set_autostart", { enabled: true }))));
  say("get " + (await outcome(call("get_autostart", {}))));
  say("set false " + (await outcome(call("set_autostart", { enabled: false }))));
  say("get " + (await outcome(call("get_autostart", {}))));
  say("entry after removal " + (await outcome(call("probe_read_file", { path: entry }))));
  say("set false again " + (await outcome(call("set_autostart", { enabled: false }))));
  say("set text " + (await outcome(call("set_autostart", { enabled: "yes" }))));
  say("set true " + (await outcome(call("set_autostart", { enabled: true }))));
  say("done");
  probe.postMessage("close");
})().catch((error) => say("probe failed: " + error));
