/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL(".", import.meta.url));

// The core embeds exactly three files, so the build must not split chunks or
// hash names: index.html, assets/index.js and assets/index.css.
export default defineConfig({
  root,
  base: "./",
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
