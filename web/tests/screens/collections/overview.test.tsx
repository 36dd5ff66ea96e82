// The overview's states that need no shell: off in the app until a sync
// status gives an account, and the placeholders while the listing runs.
import { renderToStaticMarkup } from "react-dom/server";
import { expect, it } from "vitest";
import { CollectionsModel, CollectionsModelContext, CollectionsOverview } from "../../../src/screens/collections";
import { scriptedApi } from "./scriptedApi";

it("reads as off in the app without a sync status", () => {
  expect(renderToStaticMarkup(<CollectionsOverview />)).toContain(
    "Collections appear once Quenmarrow connects to your cloud library.",
  );
});

it("shows four placeholder tiles and the loading text while listing", () => {
  const script = scriptedApi();
  script.answer("list", () => new Promise(() => {}));
  const model = new CollectionsModel();
  model.setInputs({ api: script.api, account: { serverOrigin: "https://cloud.test", userId: "u1" }, organizationId: "o1" });
  const html = renderToStaticMarkup(
    <CollectionsModelContext.Provider value={model}>
      <CollectionsOverview />
    </CollectionsModelContext.Provider>,
  );
  expect(html).toContain("Loading collections…");
  expect(html.match(/data-placeholder/g)).toHaveLength(4);
});
