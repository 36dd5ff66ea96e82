// Runs the skill-document tables on their own (npx vitest run --config
// tests/documents/vitest.config.ts) while the shared config does not list this folder.
import { defineConfig } from "vitest/config";
import { fileURLToPath } from "node:url";

export default defineConfig({
  root: fileURLToPath(new URL("../..", import.meta.url)),
  test: {
    include: ["tests/documents/**/*.test.{ts,tsx}"],
    environment: "node",
  },
});
