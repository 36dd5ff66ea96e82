// Collection ids from a scope and a kind: the API origin stands for the
// server, every part carries its length, and an incomplete scope is refused.
import { describe, expect, it } from "vitest";
import { collectionScopeId } from "../../../src/sync/collections";

const origin = "http://127.0.0.1:4000";
const base = { serverOrigin: `${origin}/x`, userId: "u1", organizationId: "org_1" };

describe("collectionScopeId", () => {
  it("writes kind, origin, user and organization with their lengths", () => {
    expect(collectionScopeId(base, "skills")).toBe("6:skills/21:http://127.0.0.1:4000/2:u1/5:org_1");
    expect(collectionScopeId({ ...base, serverOrigin: origin }, "skills")).toBe(collectionScopeId(base, "skills"));
  });

  it.each([
    [{ userId: "u/x", organizationId: "y" }, { userId: "u", organizationId: "x/y" }],
    [{ userId: "u:1", organizationId: "o" }, { userId: "u", organizationId: "1:o" }],
    [{ userId: "u1", organizationId: "o" }, { userId: "u2", organizationId: "o" }],
  ])("keeps %o and %o apart", (a, b) => {
    expect(collectionScopeId({ ...base, ...a }, "skills")).not.toBe(collectionScopeId({ ...base, ...b }, "skills"));
  });

  it("ends in the parts as given", () => {
    expect(collectionScopeId({ ...base, userId: "u/x", organizationId: "y" }, "k").endsWith("/3:u/x/1:y")).toBe(true);
    expect(collectionScopeId({ ...base, userId: "u", organizationId: "x/y" }, "k").endsWith("/1:u/3:x/y")).toBe(true);
  });

  it.each([
    ["no kind", base, undefined],
    ["an empty kind", base, ""],
    ["no user id", { ...base, userId: undefined }, "skills"],
    ["an empty user id", { ...base, userId: "" }, "skills"],
    ["no organization id", { ...base, organizationId: undefined }, "skills"],
  ])("refuses %s", (_, scope, kind) => {
    expect(() => collectionScopeId(scope, kind)).toThrow("account_scope_incomplete");
  });
});
