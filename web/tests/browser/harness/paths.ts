// Where the harness finds the built page and builds the test-only pages.
import { fileURLToPath } from "node:url";
import { join } from "node:path";

export const webRoot = fileURLToPath(new URL("../../../", import.meta.url));
export const appDist = join(webRoot, "dist");
export const entryPagesSource = join(webRoot, "tests", "browser", "pages");
// Set by globalSetup to a fresh folder per run, so parallel runs never share one.
export const entryPagesDistVariable = "QUENMARROW_ENTRY_PAGES_DIST";
export const entryPagesDist = () => process.env[entryPagesDistVariable] ?? join(webRoot, "node_modules", ".cache", "quenmarrow-entry-pages");
