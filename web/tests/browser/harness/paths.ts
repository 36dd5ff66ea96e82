// Where the harness finds the built page and builds the test-only pages.
import { fileURLToPath } from "node:url";
import { join } from "node:path";

export const webRoot = fileURLToPath(new URL("../../../", import.meta.url));
export const appDist = join(webRoot, "dist");
export const entryPagesSource = join(webRoot, "tests", "browser", "pages");
export const entryPagesDist = join(webRoot, "node_modules", ".cache", "quenmarrow-entry-pages");
