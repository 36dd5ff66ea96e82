// The skill-documents entry page (pages/documents.tsx) opened for a suite:
// `show` renders an input through the page's `window.documents.show`, and every
// request made after the page had loaded its own assets is logged.
import type { Request } from "playwright-core";
import { openPage, type Harness, type OpenedPage } from "./browser";

export interface DocumentsWindow {
  documents: { show(input: Record<string, unknown>): void; opened: string[] };
}

export interface DocumentsPage extends OpenedPage {
  /** Requests made after the page had loaded its own assets. */
  requests: string[];
  show(input: Record<string, unknown>): Promise<void>;
}

export async function openDocuments(harness: Harness): Promise<DocumentsPage> {
  const opened = await openPage(harness, { entry: "documents" });
  await opened.page.waitForSelector("#root[data-ready='true']", { state: "attached" });
  // The page's own font files load only when text first uses them; load them all
  // now, so the log holds only what a document asked for.
  await opened.page.evaluate(() => Promise.all([...document.fonts].map((face) => face.load())));
  const requests: string[] = [];
  const log = (request: Request) => requests.push(request.url());
  opened.page.context().on("request", log);
  return {
    ...opened,
    requests,
    async show(input) {
      await opened.page.evaluate((value) => (window as unknown as DocumentsWindow).documents.show(value), input);
      // Give lazy loads (images, prefetches) a moment to show up in the log.
      await opened.page.waitForTimeout(200);
    },
  };
}
