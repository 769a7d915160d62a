// A start from the autostart entry: the page loads and runs while the window
// stays in the tray.
(async () => {
  say("loaded while " + document.visibilityState);
})().catch((error) => say("probe failed: " + error));
