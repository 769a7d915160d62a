// Runs inside the page of brokerly-sync-probe (see src/shell/gtk/probe_main.cpp)
// and prints what it finds, one line each; smoke_test.sh compares the lines.
// @WORK@ is replaced with the test's temporary folder.
(() => {
  const probe = window.webkit.messageHandlers.brokerlyProbe;
  const say = (line) => probe.postMessage("print:" + line);
  const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const until = async (condition, ms) => {
    const end = Date.now() + ms;
    while (!condition()) {
      if (Date.now() > end) return false;
      await delay(20);
    }
    return true;
  };
  const outcome = async (promise) => {
    try {
      return "ok " + JSON.stringify(await promise);
    } catch (error) {
      return "rejected " + typeof error + " " + error;
    }
  };
  const loadImage = (src) =>
    new Promise((resolve) => {
      const image = new Image();
      image.onload = () => resolve("loaded");
      image.onerror = () => resolve("refused");
      image.src = src;
      document.body.appendChild(image);
    });
  const violations = [];
  document.addEventListener("securitypolicyviolation", (event) => violations.push(event.effectiveDirective + " " + event.blockedURI));
  const bridge = window.__brokerly;

  (async () => {
    say("page " + location.href);
    await until(() => document.getElementById("settings"), 10000);
    say("header " + document.querySelector("h1").textContent + " " + document.getElementById("version").textContent);
    say("viewport " + window.innerWidth + "x" + window.innerHeight);
    // The style sheet may still be on its way when the markup is there.
    say("style sheet applied " + (await until(() => getComputedStyle(document.querySelector(".mark")).width === "16px", 5000)));
    for (const file of ["index.html", "assets/index.js", "assets/index.css"]) {
      const response = await fetch(file);
      say(file + " " + response.headers.get("content-type") + "; policy " + response.headers.get("content-security-policy"));
    }
    say("settings shown " + (document.getElementById("settings").textContent.length > 0));

    // The content security policy: no inline script, no remote image, no
    // local file; data: images are allowed.
    const inline = document.createElement("script");
    inline.textContent = "window.inlineRan = true;";
    document.body.appendChild(inline);
    say("remote image " + (await loadImage("http://127.0.0.1:9/probe.png")));
    say("data image " + (await loadImage("data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==")));
    say("inline script ran " + (window.inlineRan === true));
    say("file fetch " + (await outcome(fetch("file:///etc/hostname").then((response) => response.status))));
    await until(() => violations.length >= 3, 3000);
    say("violations " + violations.sort().join(", "));
    say("window.open " + window.open("https://127.0.0.1:9/"));

    // The bridge: results, errors, several calls in flight.
    say("object " + (await outcome(bridge.invoke("probe_echo", JSON.stringify({ value: { text: "é 𝄞 <b>", list: [1, null, true] } })))));
    say("string " + (await outcome(bridge.invoke("probe_read_file", JSON.stringify({ path: "@WORK@/text.txt" })))));
    say("string type " + typeof (await bridge.invoke("probe_read_file", JSON.stringify({ path: "@WORK@/text.txt" }))));
    const large = await bridge.invoke("probe_read_file", JSON.stringify({ path: "@WORK@/large.txt" }));
    // A large text comes as its UTF-8 bytes in arrays of a few megabytes, for the page's reader to decode.
    const chunks = Array.isArray(large) && large.every((chunk) => chunk instanceof Uint8Array) ? large : [];
    const decoder = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true });
    const largeText = chunks.map((chunk) => decoder.decode(chunk, { stream: true })).join("") + decoder.decode();
    say("large text " + (chunks.length ? "bytes" : typeof large) + " " + largeText.length + " " + (largeText === "é𝄞 line\n".repeat(100000)));
    say("release memory " + typeof window.__brokerlyReleaseMemory + " " + window.__brokerlyReleaseMemory());
    say("unknown " + (await outcome(bridge.invoke("get_setting", "{}"))));
    say("missing argument " + (await outcome(bridge.invoke("read_scan_file", "{}"))));
    say("not json " + (await outcome(bridge.invoke("read_scan_file", "{"))).split(":")[0]);
    const both = await Promise.all([1, 2].map((n) => bridge.invoke("probe_echo", JSON.stringify({ value: { n } }))));
    say("together " + JSON.stringify(both));

    // Events reach every listener of their name, and only those.
    const got = [];
    bridge.listen("scan-file-changed", (payload) => got.push("first " + payload));
    const second = bridge.listen("scan-file-changed", (payload) => got.push("second " + payload));
    bridge.listen("other-event", (payload) => got.push("other " + payload));
    probe.postMessage('emit:"/games/WTF/Brokerly.lua"');
    await until(() => got.length >= 2, 5000);
    bridge.unlisten(second);
    probe.postMessage('emit:"again"');
    await until(() => got.length >= 3, 5000);
    say("events " + got.join(", "));

    // The view stays on the app's own page.
    location.href = "file:///etc/hostname";
    await delay(300);
    say("after navigation " + location.href);

    // A task still waiting when the window closes does not hold the process.
    bridge.invoke("probe_stall", "{}");
    say("done");
    probe.postMessage("close");
  })().catch((error) => {
    say("probe failed: " + error);
    probe.postMessage("close");
  });
})();
