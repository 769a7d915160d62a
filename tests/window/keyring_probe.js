// A first start: the settings are read as the page reads them; the secret is
// saved only when the test says so.
(async () => {
  say("settings " + (await outcome(call("get_settings", {}).then((view) => view.hasSecret))));
  await untilFile("@WORK@/save");
  const settings = { apiUrl: "https://127.0.0.1:9", keyId: "BRK-KEYRING-TEST", secret: "keyring-test-secret" };
  say("saved " + (await outcome(call("save_settings", { settings }).then((view) => view.hasSecret))));
  await untilFile("@WORK@/close");
  probe.postMessage("close");
})().catch((error) => say("probe failed: " + error));
