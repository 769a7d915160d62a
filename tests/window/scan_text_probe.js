// Runs inside the page of brokerly-sync-probe for scan_text_test.sh: reads
// each file of the case table through read_scan_file and prints, one line a
// case, whether the page got the file's exact text (the same UTF-16 code
// units as the file decoded by another program) or which error. @CASES@ is
// the table that scan_text_cases.py printed.
(() => {
  const probe = window.webkit.messageHandlers.brokerlyProbe;
  const say = (line) => probe.postMessage("print:" + line);
  const bridge = window.__brokerly;
  const cases = @CASES@;

  const hex = (buffer) => Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, "0")).join("");
  async function sha256OfUnits(text) {
    const units = new Uint16Array(text.length);
    for (let i = 0; i < text.length; i++) units[i] = text.charCodeAt(i);
    return hex(await crypto.subtle.digest("SHA-256", units));
  }
  // A large text comes as its UTF-8 bytes, in one array or several in order,
  // which the page decodes strictly as it reads them.
  const textOf = (answer) => {
    if (typeof answer === "string") return answer;
    const decoder = new TextDecoder("utf-8", { ignoreBOM: true, fatal: true });
    const chunks = answer instanceof Uint8Array ? [answer] : answer;
    return chunks.map((chunk) => decoder.decode(chunk, { stream: true })).join("") + decoder.decode();
  };
  const unit = (text, at) => (text.length > at ? "U+" + text.charCodeAt(at).toString(16).toUpperCase().padStart(4, "0") : "none");

  async function check(c) {
    let text;
    try {
      text = textOf(await bridge.invoke("read_scan_file", JSON.stringify({ path: c.path })));
    } catch (error) {
      return "refused: " + error;
    }
    if (typeof text !== "string") return "not a string but " + typeof text;
    if (c.error) return "read, though the file is not UTF-8";
    const sha256 = await sha256OfUnits(text);
    if (text.length === c.units && sha256 === c.sha256) return "exact";
    return `differs: ${text.length} units (file ${c.units}), first ${unit(text, 0)}, last ${unit(text, text.length - 1)}`;
  }

  (async () => {
    // The page's own start-up calls come first.
    await new Promise((resolve) => setTimeout(resolve, 500));
    for (const c of cases) say(c.name + ": " + (await check(c)));
    probe.postMessage("handed-over");
    probe.postMessage("close");
  })().catch((error) => {
    say("probe failed: " + error);
    probe.postMessage("close");
  });
})();
