// Vitest as the runner of the browser suites: Node drives Chromium, so the
// suites run one file at a time and get time for a browser start.
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    root: new URL("../..", import.meta.url).pathname,
    include: ["tests/browser/suites/**/*.browser.ts"],
    globalSetup: ["tests/browser/globalSetup.ts"],
    environment: "node",
    fileParallelism: false,
    testTimeout: 30_000,
    hookTimeout: 60_000,
  },
});
