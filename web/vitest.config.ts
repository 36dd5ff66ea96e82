// Vitest for the page's logic: tests next to the code (src/**) and under
// tests/unit. Browser tests have their own config (tests/browser) because they
// need the built page and a Chromium process.
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["src/**/*.test.{ts,tsx}", "tests/unit/**/*.test.{ts,tsx}"],
    environment: "node",
  },
});
