/// <reference types="vite/client" />
import { describe, expect, it } from "vitest";
import { BRAND_IDENTITIES, DEFAULT_BRAND_KEY, resolveBrandIdentity, sensorDisplayName, type BrandKey } from "./brands";

describe("edition identity", () => {
  it("runs the base edition by default", () => {
    expect(DEFAULT_BRAND_KEY).toBe("halvane");
    expect(resolveBrandIdentity()).toBe(BRAND_IDENTITIES.halvane);
    expect(resolveBrandIdentity().displayName).toBe("QVX RF");
    expect(resolveBrandIdentity("irza").login.light).toBe("/branding/irza/irza-tolvan-light.png");
  });

  it("holds the four editions in order, with their fields in order", () => {
    expect(Object.keys(BRAND_IDENTITIES)).toEqual(["halvane", "ostrel", "irza", "yarrel"]);
    for (const identity of Object.values(BRAND_IDENTITIES)) {
      expect(Object.keys(identity)).toEqual(["displayName", "identifier", "legacyIdentifier", "login", "sensorDisplayNames"]);
      expect(Object.keys(identity.login)).toEqual(["alt", "dark", "light"]);
      expect(identity.identifier.startsWith("com.qvx.")).toBe(true);
      expect(identity.legacyIdentifier).not.toBe(identity.identifier);
    }
  });

  it("equals the back end's copy of the table, member order included", async () => {
    const source = (await import("../../../src/brand/brand_identity.cpp?raw")).default;
    const json = /R"json\(([\s\S]*?)\)json"/.exec(source)?.[1];
    expect(json).toBeDefined();
    expect(JSON.stringify(BRAND_IDENTITIES)).toBe(JSON.stringify(JSON.parse(json!)));
  });

  it.each([["unknown"], [""], ["HALVANE"], ["toString"], [null], [3]])("refuses the edition key %j", (key) => {
    expect(() => resolveBrandIdentity(key)).toThrow(new Error("Unknown QVX brand"));
  });
});

describe("sensor display names", () => {
  const cases: Array<[edition: BrandKey, model: string, shown: string]> = [
    ["halvane", "RQL", "RQL"],
    ["halvane", "RQLA", "RQLA"],
    ["halvane", "RQM", "RQM"],
    ["ostrel", "RQL", "RQPB"],
    ["ostrel", "RQM", "RQPC"],
    ["ostrel", "RQLC", "RQPA"],
    ["ostrel", "RQLA", "RQPB"],
    ["ostrel", "RQX", "RQX"],
    ["ostrel", "", ""],
    ["irza", "RQL", "RQL"],
    ["yarrel", "RQL", "V-QRN-D"],
    ["yarrel", "RQLB", "V-QRN-M"],
    ["yarrel", "RQLC", "V-QRN-S"],
    ["yarrel", "rql", "rql"],
  ];
  it.each(cases)("%s shows %j as %j", (edition, model, shown) => {
    expect(sensorDisplayName(model, resolveBrandIdentity(edition))).toBe(shown);
  });

  it("uses the running edition when none is given", () => {
    expect(sensorDisplayName("RQLC")).toBe("RQLC");
  });
});
