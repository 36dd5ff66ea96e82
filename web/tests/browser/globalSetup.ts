// Before the browser suites: the app page must have been built (npm run build),
// and the test-only entry pages are built now into a folder of this run.
import { existsSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { buildEntryPages } from "./harness/entryPages";
import { appDist, entryPagesDistVariable } from "./harness/paths";

export default async function setup(): Promise<() => Promise<void>> {
  if (!existsSync(join(appDist, "index.html"))) {
    throw new Error("The page is not built: run `npm run build` before the browser tests.");
  }
  const outDir = await mkdtemp(join(tmpdir(), "quenmarrow-entry-pages-"));
  // Workers start after this and inherit the variable.
  process.env[entryPagesDistVariable] = outDir;
  await buildEntryPages(outDir);
  return () => rm(outDir, { recursive: true, force: true });
}
