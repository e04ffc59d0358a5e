import { describe, expect, it } from "vitest";
import { SUPPORTED_LANGUAGES } from "../i18n";
import { capabilityLabel, permissionEditorLabels } from "./sessionLabels";
import { CAPABILITY_NAMES } from "./sessionCapabilities";

describe("permission editor labels", () => {
  it("has all thirteen texts, none empty, in each of the sixteen languages", () => {
    for (const language of SUPPORTED_LANGUAGES) {
      const labels = permissionEditorLabels(language);
      expect(Object.keys(labels), language).toHaveLength(13);
      for (const [key, text] of Object.entries(labels)) {
        expect(text.trim(), `${language} ${key}`).not.toBe("");
        expect(text, `${language} ${key} is in the tables`).not.toBe(`permissions.${key}`);
      }
    }
  });

  it("labels capabilities as verb · object", () => {
    expect(capabilityLabel("export_records", "en")).toBe("Export · Work Records (CSV / Excel)");
    expect(capabilityLabel("manage_server_settings", "zh-TW")).toBe("編輯 · 伺服器與同步設定");
    expect(capabilityLabel("run_capability_inspection", "en")).toBe("Run · Tool Inspection");
    expect(capabilityLabel("reset_capability_inspection", "en")).toBe("Start new round · Tool Inspection");
    expect(capabilityLabel("view_users", "zh-TW")).toBe("檢視 · 使用者列表");
    for (const capability of CAPABILITY_NAMES) expect(capabilityLabel(capability, "ar")).toMatch(/ · /);
  });
});
