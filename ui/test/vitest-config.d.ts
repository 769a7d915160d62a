// Gives the `test` member of ui/vite.config.ts its type during type checks.
/// <reference types="vitest/config" />
