// Before the browser specs: the app page must have been built (npm run build),
// and the test-only entry pages are built now.
import { existsSync } from "node:fs";
import { join } from "node:path";
import { buildEntryPages } from "./harness/entryPages";
import { appDist } from "./harness/paths";

export default async function setup(): Promise<void> {
  if (!existsSync(join(appDist, "index.html"))) {
    throw new Error("The page is not built: run `npm run build` before the browser tests.");
  }
  await buildEntryPages();
}
