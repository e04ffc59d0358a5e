import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBrowser } from "../i18n/fakeBrowser.testing";
import {
  convertTorque,
  formatNewtonMetresIn,
  fromNewtonMetres,
  isSelectableTorqueUnit,
  parseTorqueUnit,
  readStoredTorqueUnit,
  requireTorqueUnit,
  roundTorqueForDisplay,
  selectableTorqueUnits,
  storeTorqueUnit,
  subscribeTorqueUnit,
  TORQUE_UNIT_STORAGE_KEY,
  toNewtonMetres,
  torqueDisplayDecimals,
  torqueUnitLabel,
} from "./units";

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("unit names", () => {
  const cases: Array<[input: unknown, expected: string | undefined]> = [
    ["Nm", "Nm"],
    [" N.M ", "Nm"],
    ["n.m", "Nm"],
    ["NM", "Nm"],
    ["lbf-ft", "Lbf-ft"],
    ["KGF-CM", "Kgf-cm"],
    ["gf-cm", "Gf-cm"],
    ["mnm", "mNm"],
    ["ncm", "Ncm"],
    ["kgf.cm", undefined],
    ["N·m", undefined],
    ["", undefined],
    [12, undefined],
    [null, undefined],
  ];
  it.each(cases)("parseTorqueUnit(%j) is %j", (input, expected) => {
    expect(parseTorqueUnit(input)).toBe(expected);
  });

  it("refuses an unknown unit with the unit in the message", () => {
    expect(() => requireTorqueUnit("")).toThrow(new RangeError("Unsupported torque unit: "));
    expect(() => torqueUnitLabel("furlong")).toThrow("Unsupported torque unit: furlong");
    expect(() => toNewtonMetres(1, "kgf.cm")).toThrow(RangeError);
  });

  it("labels units with their short labels and offers six of them, in order", () => {
    expect(torqueUnitLabel(" ncm")).toBe("cN·m (N·cm)");
    expect(torqueUnitLabel("Lbf-in")).toBe("lbf·in");
    expect(selectableTorqueUnits.map((unit) => unit.value)).toEqual(["Kgf-cm", "Kgf-m", "Nm", "Ozf-in", "Lbf-in", "Lbf-ft"]);
    expect(selectableTorqueUnits[0].label).toBe("kgf·cm");
    expect(isSelectableTorqueUnit("Nm")).toBe(true);
    expect(isSelectableTorqueUnit("nm")).toBe(false);
    expect(isSelectableTorqueUnit("Gf-cm")).toBe(false);
  });
});

describe("conversions", () => {
  it("converts with the back end's factors", () => {
    expect(convertTorque(1, "Lbf-ft", "Nm")).toBe(1.3558179483314);
    expect(convertTorque(100, "Kgf-cm", "Kgf-m")).toBeCloseTo(1, 12);
    expect(toNewtonMetres(1, "Ozf-in")).toBe(0.00706155181422604);
    expect(fromNewtonMetres(1, "mNm")).toBe(1000);
    expect(formatNewtonMetresIn(1, "Gf-cm")).toBe("10197");
    expect(formatNewtonMetresIn(2.5, "Nm")).toBe("2.50");
  });
});

describe("display precision", () => {
  const cases: Array<[value: number, decimals: number, text: string]> = [
    [99.996, 2, "100.0"],
    [999.96, 1, "1000"],
    [1234.5, 0, "1235"],
    [-1234.5, 0, "-1235"],
    [0.125, 2, "0.13"],
    [1.005, 2, "1.00"],
    [-0.004, 2, "0.00"],
    [-0.005, 2, "-0.01"],
    [0, 2, "0.00"],
    [100, 1, "100.0"],
    [-100, 1, "-100.0"],
    [999.94, 1, "999.9"],
    [12.345678, 2, "12.35"],
    [1e22, 0, "10000000000000000000000"],
  ];
  it.each(cases)("%d has %d decimals and reads %j", (value, decimals, text) => {
    expect(torqueDisplayDecimals(value)).toBe(decimals);
    expect(roundTorqueForDisplay(value)).toBe(text);
  });
});

describe("the display unit preference", () => {
  const stored: Array<[value: string | undefined, expected: string]> = [
    [undefined, "Nm"],
    ["Gf-cm", "Nm"],
    ["mNm", "Nm"],
    ["Ncm", "Nm"],
    ["furlong", "Nm"],
    ["lbf-ft", "Lbf-ft"],
    ["Kgf-m", "Kgf-m"],
  ];
  it.each(stored)("a stored %j reads as %s", (value, expected) => {
    const browser = installFakeBrowser({ stored: value === undefined ? {} : { [TORQUE_UNIT_STORAGE_KEY]: value } });
    expect(readStoredTorqueUnit()).toBe(expected);
    expect(browser.storage.get(TORQUE_UNIT_STORAGE_KEY)).toBe(value);
  });

  it("reads N·m without a window", () => {
    expect(readStoredTorqueUnit()).toBe("Nm");
  });

  it("stores a choice and tells every listener in subscription order", () => {
    const browser = installFakeBrowser();
    const heard: string[] = [];
    const stopA = subscribeTorqueUnit((unit) => heard.push(`a:${unit}`));
    const stopB = subscribeTorqueUnit((unit) => heard.push(`b:${unit}`));
    storeTorqueUnit("Lbf-in");
    stopA();
    storeTorqueUnit("Kgf-cm");
    stopB();
    expect(heard).toEqual(["a:Lbf-in", "b:Lbf-in", "b:Kgf-cm"]);
    expect(browser.storage.get(TORQUE_UNIT_STORAGE_KEY)).toBe("Kgf-cm");
    expect(readStoredTorqueUnit()).toBe("Kgf-cm");
  });
});
