import importX, { createNodeResolver } from "eslint-plugin-import-x";
import tseslint from "typescript-eslint";

// The page's layers, by folder:
//   ui/src/logic   pure modules: reading, records, rules, explanations
//   ui/src/flows   the upload engine, the refresh and the connect flow
//   ui/src/screen  the elements, the form, the log and the status area
// Only main.ts wires them to each other and to the native bridge.
const documentGlobals = ["window", "document", "localStorage", "sessionStorage"];

function layer(files, forbidden, message, globals) {
  return {
    files,
    rules: {
      "no-restricted-imports": ["error", { patterns: [{ group: forbidden, message }] }],
      ...(globals ? { "no-restricted-globals": ["error", ...globals] } : {}),
    },
  };
}

export default tseslint.config(
  { ignores: ["dist/**", "build/**", "node_modules/**", "bench/**"] },
  ...tseslint.configs.recommended,
  // An import loop ties modules that should stand alone (and made tests mock
  // one end to load the other), so the page has none.
  {
    files: ["ui/**/*.ts"],
    plugins: { "import-x": importX },
    settings: {
      "import-x/extensions": [".ts"],
      "import-x/parsers": { "@typescript-eslint/parser": [".ts"] },
      "import-x/resolver-next": [createNodeResolver({ extensions: [".ts"] })],
    },
    rules: { "import-x/no-cycle": ["error", { ignoreExternal: true }] },
  },
  layer(
    ["ui/src/logic/**/*.ts"],
    ["**/bridge", "**/main", "**/page-context", "**/page-storage", "**/screen/**", "**/flows/**"],
    "pure modules import nothing from the screen, the flows or the bridge",
    documentGlobals,
  ),
  // Pure modules keep nothing between calls: a module-level variable would
  // hold a cycle's data (or the program's constants) past its use.
  {
    files: ["ui/src/logic/**/*.ts"],
    rules: {
      "no-restricted-syntax": [
        "error",
        { selector: "Program > VariableDeclaration[kind='let']", message: "pure modules keep no module state" },
        {
          selector: "Program > ExportNamedDeclaration > VariableDeclaration[kind='let']",
          message: "pure modules keep no module state",
        },
      ],
    },
  },
  layer(
    ["ui/src/flows/**/*.ts"],
    ["**/bridge", "**/main", "**/screen/**"],
    "flows reach the screen and the core only through the page context",
    documentGlobals,
  ),
  layer(
    ["ui/src/screen/**/*.ts"],
    ["**/bridge", "**/main", "**/flows/**"],
    "the screen reaches the flows and the core only through its dependencies",
  ),
);
