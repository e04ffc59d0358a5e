import { describe, expect, it } from "vitest";
import {
  capabilityGradeClass,
  gradeCmk,
  gradeCpk,
  inspectionModeLabel,
  inspectionSourceLabel,
  qcStatusClass,
  qcStatusText,
  sensorFamilyTitle,
  toolTypeLabel,
} from "./uiLabels";

describe("QC status labels", () => {
  const cases: [string, string, string][] = [
    ["WAITING", "等待中", "waiting"],
    ["waiting", "等待中", "waiting"],
    ["ok", "OK", "ok"],
    ["Nok", "NOK", "nok"],
    ["rehit", "重複鎖緊", "rehit"],
    ["ERROR", "ERROR", "nok"],
    ["", "--", "nok"],
  ];
  for (const [status, text, cls] of cases) {
    it(`"${status}" reads ${text} with the class ${cls}`, () => {
      expect(qcStatusText(status)).toBe(text);
      expect(qcStatusClass(status)).toBe(cls);
    });
  }
});

describe("capability grades", () => {
  const cases: [string, () => string, string][] = [
    ["Cmk 1.2 of 1.67", () => gradeCmk(1.2, 1.67), "fail"],
    ["Cmk 1.4 of 1.67", () => gradeCmk(1.4, 1.67), "marginal"],
    ["Cmk 1.33 of 1.67 (on the floor)", () => gradeCmk(1.33, 1.67), "marginal"],
    ["Cmk 1.67 of 1.67 (on the threshold)", () => gradeCmk(1.67, 1.67), "pass"],
    ["Cpk 1.2 of 1.33", () => gradeCpk(1.2, 1.33), "marginal"],
    ["Cpk 0.99 of 1.33", () => gradeCpk(0.99, 1.33), "fail"],
    ["Cpk missing", () => gradeCpk(undefined, 1.33), "unknown"],
    ["Cmk null", () => gradeCmk(null, 1.67), "unknown"],
    ["Cpk NaN", () => gradeCpk(Number.NaN, 1.33), "unknown"],
    ["Cpk infinite", () => gradeCpk(Number.POSITIVE_INFINITY, 1.33), "unknown"],
  ];
  for (const [what, grade, expected] of cases) {
    it(`${what} is ${expected}`, () => expect(grade()).toBe(expected));
  }

  it("colours grades by class", () => {
    expect(["pass", "marginal", "fail", "unknown", "other"].map(capabilityGradeClass)).toEqual([
      "ok",
      "marginal",
      "nok",
      "waiting",
      "waiting",
    ]);
  });
});

describe("fixed labels", () => {
  it("titles a sensor family, bare for the rotary family", () => {
    expect(sensorFamilyTitle("旋轉式傳感器", "旋轉式", "扭矩")).toBe("扭矩");
    expect(sensorFamilyTitle("擺動式傳感器", "擺動式", "扭矩")).toBe("擺動式 扭矩");
  });

  it("names known keys, returns unknown keys as they are and missing ones as --", () => {
    expect(inspectionModeLabel("residual_and_torque_sensor")).toBe("殘餘扭矩 + 能力檢測模式");
    expect(inspectionSourceLabel("static_torque")).toBe("扭矩扳手");
    expect(toolTypeLabel("Pulse")).toBe("脈衝工具");
    expect(toolTypeLabel("pulse")).toBe("pulse");
    expect(toolTypeLabel("toString")).toBe("toString");
    for (const missing of ["", null, undefined]) {
      expect(inspectionModeLabel(missing)).toBe("--");
      expect(inspectionSourceLabel(missing)).toBe("--");
      expect(toolTypeLabel(missing)).toBe("--");
    }
  });
});
