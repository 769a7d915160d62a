import tseslint from "typescript-eslint";

// Pure modules (reading, records, rules, explanations) must not reach the
// screen or the native bridge; only the bridge module talks to the core.
const pureModules = [
  "ui/src/lua-reader.ts",
  "ui/src/scan-records.ts",
  "ui/src/other-records.ts",
  "ui/src/explain.ts",
  "ui/src/rules.ts",
  "ui/src/hash-tag.ts",
];

export default tseslint.config(
  { ignores: ["dist/**", "build/**", "node_modules/**", "bench/**"] },
  ...tseslint.configs.recommended,
  {
    files: pureModules,
    rules: {
      "no-restricted-imports": ["error", {
        patterns: [
          { group: ["./bridge", "./screens", "./main", "./upload", "./connect", "./price-tables"], message: "pure modules import nothing from the screen or the bridge" },
        ],
      }],
      "no-restricted-globals": ["error", "window", "document", "localStorage"],
    },
  },
);
