// The upload view in the app against the fake core: the target organization,
// the texts, the mixed choice and what "Upload" sends.
import { afterAll, beforeAll, expect, it } from "vitest";
import { FakeCore, ok, startHarness, type Harness } from "../harness";
import { openShell, screenshot } from "../screens";
import * as sample from "../../support/records";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(() => harness?.close());

const unpublished = ["Alpha", "Bravo", "Charlie"].map((title, i) =>
  sample.skillSummary({ id: `s-${i}`, title, publisherName: "Acme", metadataStatus: "ready", placementCount: 1 }),
);
const organizations = [
  { id: "home", name: "Home", slug: "home", role: "owner", personal: true },
  { id: "team", name: "Team", slug: "team", role: "admin", personal: false },
];

it("uploads the chosen skills to the personal organization", async () => {
  const core = new FakeCore()
    .on("cloud_organizations", () => ok(organizations))
    .on("list_unpublished_skills", () => ok(unpublished))
    .on("publish_skills", (args) => ok({ queuedSkillIds: args.skillIds, state: sample.appState() }));
  const opened = await openShell(harness, core);
  const { page } = opened;
  await page.getByRole("button", { name: /Upload to cloud/ }).click();
  await page
    .getByText(
      "These skills are only on this computer. Choose the ones to add to the Home cloud library. Skills you leave unchecked stay on this computer and are not uploaded.",
    )
    .waitFor();
  await page.getByText("Upload to", { exact: true }).waitFor();
  expect(await page.getByText("Acme · Placed in 1 folder").count()).toBe(3);
  await page.getByRole("checkbox", { name: "Bravo" }).click({ force: true });
  await page.getByText("2 of 3 chosen").waitFor();
  expect(await page.getByRole("checkbox", { name: "Choose all skills" }).evaluate((box) => (box as HTMLInputElement).indeterminate)).toBe(true);
  await screenshot(page, "upload-view");
  await page.getByRole("button", { name: "Upload", exact: true }).click();
  await page.getByText("Uploading 2 skills to your cloud library").waitFor();
  expect(opened.core.callsOf("publish_skills").map((call) => call.args)).toEqual([
    { skillIds: ["s-0", "s-2"], organizationId: "home" },
  ]);
  await opened.close();
});
