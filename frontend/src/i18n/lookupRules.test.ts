import { describe, expect, it, vi } from "vitest";

// Small stand-in tables show the fallback rules independently of how complete the shipped tables are.
vi.mock("./textTables", () => ({
  TEXT_TABLES: {
    "zh-TW": { sensor: "旋轉式感測器", onlyReference: "參考", empty: "空" },
    en: { sensor: "Sensor", empty: "" },
    "zh-CN": { sensor: "旋转式传感器" },
  },
}));

const { translate } = await import("./index");

describe("lookup rules", () => {
  const cases: Array<[key: string, language: "zh-TW" | "en" | "zh-CN" | "ko", expected: string]> = [
    ["sensor", "zh-TW", "旋轉式感測器"],
    ["sensor", "en", "Sensor"],
    ["sensor", "zh-CN", "旋转式传感器"],
    ["onlyReference", "en", "參考"],
    ["empty", "en", ""],
    ["sensor", "ko", "旋轉式感測器"],
  ];
  it.each(cases)("%s in %s gives %j", (key, language, expected) => {
    expect(translate(key, language)).toBe(expected);
  });
});
