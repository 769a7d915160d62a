// Shared by the desktop tests' probe scripts (prepended to each): a line
// printer, a small wait, and a wait for a file the test creates, which is how
// a test tells the page what to do next.
const probe = window.webkit.messageHandlers.brokerlyProbe;
const bridge = window.__brokerly;
const say = (line) => probe.postMessage("print:" + line);
const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const call = (name, args) => bridge.invoke(name, JSON.stringify(args));
const outcome = async (promise) => {
  try {
    return "ok " + JSON.stringify(await promise);
  } catch (error) {
    return "rejected " + error;
  }
};
const untilFile = async (path) => {
  for (;;) {
    try {
      await call("probe_read_file", { path });
      return;
    } catch {
      await delay(100);
    }
  }
};
