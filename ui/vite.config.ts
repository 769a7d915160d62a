/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL(".", import.meta.url));

// The program's version is written once, in the project line of the top
// CMakeLists.txt; the page's fallback and its tests take it from there.
function programVersion(): string {
  const cmake = readFileSync(fileURLToPath(new URL("../CMakeLists.txt", import.meta.url)), "utf8");
  const found = /project\(\s*\S+\s+VERSION\s+([0-9.]+)/.exec(cmake);
  if (!found) throw new Error("CMakeLists.txt names no project version");
  return found[1];
}

// The core embeds exactly three files, so the build must not split chunks or
// hash names: index.html, assets/index.js and assets/index.css.
export default defineConfig({
  root,
  base: "./",
  define: { __PROGRAM_VERSION__: JSON.stringify(programVersion()) },
  server: { port: 1420, strictPort: true },
  build: {
    outDir: fileURLToPath(new URL("../dist", import.meta.url)),
    emptyOutDir: true,
    modulePreload: false,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        entryFileNames: "assets/index.js",
        chunkFileNames: "assets/index.js",
        assetFileNames: "assets/index[extname]",
        inlineDynamicImports: true,
      },
    },
  },
  test: {
    root,
    include: ["test/**/*.test.ts", "src/**/*.test.ts"],
    testTimeout: 20000,
  },
});
