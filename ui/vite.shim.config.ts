import { defineConfig } from "vite";
import { fileURLToPath } from "node:url";

// The bridge's script (ui/src/shim/) as one classic script that the window
// runs before the page's own: dist/shim/bridge.js, embedded in the program
// beside the page. Built after the page, into the folder the page's build
// has just emptied.
export default defineConfig({
  root: fileURLToPath(new URL(".", import.meta.url)),
  build: {
    outDir: fileURLToPath(new URL("../dist/shim", import.meta.url)),
    emptyOutDir: false,
    minify: false,
    lib: {
      entry: fileURLToPath(new URL("src/shim/main.ts", import.meta.url)),
      formats: ["iife"],
      name: "brokerlyBridge",
      fileName: () => "bridge.js",
    },
    rollupOptions: { output: { intro: '"use strict";' } },
  },
});
