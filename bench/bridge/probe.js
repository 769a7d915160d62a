// Runs inside the page of brokerly-sync-probe. Moves the same text five
// times each way: as the answer of read_scan_file over the command bridge,
// and as a static file fetched from the app's own scheme. A 5 ms timer on
// the window's main loop runs during each bridge call and reports the
// longest the loop went unanswered.
// @PATH@ is the SavedVariables file, served also as brokerly://app/probe/file.
(() => {
  const probe = window.webkit.messageHandlers.brokerlyProbe;
  const say = (line) => probe.postMessage("print:" + line);
  const bridge = window.__brokerly;
  const rounds = 5;

  async function viaBridge(command) {
    probe.postMessage("heartbeat:start");
    const start = performance.now();
    const answer = await bridge.invoke(command, JSON.stringify({ path: "@PATH@" }));
    // A large text comes as its UTF-8 bytes, in one array or several in order;
    // decoding them is part of handing the text over.
    const decoder = new TextDecoder("utf-8", { ignoreBOM: true, fatal: true });
    const text =
      typeof answer === "string"
        ? answer
        : (answer instanceof Uint8Array ? [answer] : answer).map((c) => decoder.decode(c, { stream: true })).join("") +
          decoder.decode();
    const ms = performance.now() - start;
    probe.postMessage("heartbeat:stop");
    return { ms, text };
  }

  async function viaFetch() {
    const start = performance.now();
    const response = await fetch("probe/file");
    const text = await response.text();
    return { ms: performance.now() - start, text };
  }

  // The page's own start-up call should not share the measurement.
  const settle = () => new Promise((resolve) => setTimeout(resolve, 1000));

  (async () => {
    await settle();
    let command = "read_scan_file";
    try {
      await bridge.invoke(command, JSON.stringify({ path: "@PATH@" }));
    } catch (error) {
      say("note read_scan_file failed (" + error + "); measuring the same transport with probe_read_file");
      command = "probe_read_file";
    }
    for (let round = 1; round <= rounds; round++) {
      const a = await viaBridge(command);
      const b = await viaFetch();
      // A fetched text loses a leading byte-order mark; the command keeps it.
      const fetched = a.text.charCodeAt(0) === 0xfeff ? "\ufeff" + b.text : b.text;
      if (a.text !== fetched) say("mismatch: bridge " + a.text.length + " units, fetch " + b.text.length + " units");
      say(`round ${round} ${command} ${a.ms.toFixed(0)} ms, fetch ${b.ms.toFixed(0)} ms, ${a.text.length} units`);
    }
    probe.postMessage("handed-over");
    probe.postMessage("close");
  })().catch((error) => {
    say("failed: " + error);
    probe.postMessage("close");
  });
})();
