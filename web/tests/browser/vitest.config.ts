// Vitest as the runner of the browser suites: Node drives Chromium. Each suite
// file starts its own browser and page servers on free ports, so files run side
// by side, a few at a time: every browser start is heavy, and a crowded
// machine would turn the suites' waits into timeouts.
import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";

function workers(): number {
  const chosen = Number.parseInt(process.env.QM_BROWSER_WORKERS ?? "", 10);
  if (Number.isInteger(chosen) && chosen > 0) return chosen;
  return Math.max(1, Math.min(3, Math.floor(availableParallelism() / 2)));
}

export default defineConfig({
  test: {
    root: new URL("../..", import.meta.url).pathname,
    include: ["tests/browser/suites/**/*.browser.ts"],
    globalSetup: ["tests/browser/globalSetup.ts"],
    environment: "node",
    pool: "forks",
    fileParallelism: true,
    maxWorkers: workers(),
    minWorkers: 1,
    // Generous: they run beside the native tests, and a crowded machine slows every
    // browser step; a case that really hangs still ends here.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
