// Vitest for the page's logic: tests next to the code (src/**) and under
// tests/ (*.test.ts). Browser suites (tests/browser, *.browser.ts) have their own
// config because they need the built page and a Chromium process.
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["src/**/*.test.{ts,tsx}", "tests/**/*.test.{ts,tsx}"],
    exclude: ["tests/browser/**", "node_modules/**", "dist/**"],
    environment: "node",
  },
});
