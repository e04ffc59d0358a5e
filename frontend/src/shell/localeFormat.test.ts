import { describe, expect, it } from "vitest";
import { SUPPORTED_LANGUAGES, type LanguageCode } from "../i18n";
import { formatInputNumber, formatNumber, formatTorqueValue, numberLocaleOf, parseLocaleNumber } from "./localeFormat";

// The symbols each locale uses, asked from the platform's locale data here rather than written down.
function symbolsOf(language: LanguageCode): { decimal: string; group: string } {
  const parts = new Intl.NumberFormat(numberLocaleOf(language), { numberingSystem: "latn", useGrouping: true })
    .formatToParts(12345.6);
  return {
    decimal: parts.find((part) => part.type === "decimal")!.value,
    group: parts.find((part) => part.type === "group")?.value ?? "",
  };
}

function languageWhere(test: (symbols: { decimal: string; group: string }) => boolean): LanguageCode {
  const found = SUPPORTED_LANGUAGES.find((language) => test(symbolsOf(language)));
  if (!found) throw new Error("no locale of that form among the sixteen");
  return found;
}

describe("torque values in the locale's form", () => {
  const english: Array<[number, string]> = [
    [1234.5, "1,235"],
    [0.5, "0.50"],
    [-0.004, "0.00"],
    [99.996, "100.0"],
    [123456.7, "123,457"],
  ];
  it.each(english)("%d in English reads %j", (value, text) => {
    expect(formatTorqueValue(value, "en")).toBe(text);
  });

  it.each([...SUPPORTED_LANGUAGES])("%s writes Latin digits with its own symbols", (language) => {
    const { decimal, group } = symbolsOf(language);
    const text = formatTorqueValue(12.5, language);
    expect(text).toBe(`12${decimal}50`);
    expect(formatTorqueValue(-0.001, language)).toBe(`0${decimal}00`);
    const large = formatTorqueValue(1234567.4, language);
    expect(large.replaceAll(group, "")).toBe("1234567");
    expect(large).toMatch(/^[0-9]/);
  });
});

describe("number fields' text", () => {
  it("shows nothing for a value that is not finite and the value in full otherwise", () => {
    expect(formatInputNumber(Number.NaN, "en")).toBe("");
    expect(formatInputNumber(Infinity, "de")).toBe("");
    expect(formatInputNumber(0.1 + 0.2, "en")).toBe("0.30000000000000004");
    expect(formatInputNumber(12.3456, "en", 2)).toBe("12.35");
    expect(formatInputNumber(12, "en", 2)).toBe("12");
    expect(formatNumber(1234.5, "en", { useGrouping: false })).toBe("1234.5");
  });

  const values = [0, 1, -1, 0.5, 12.75, 1234.5, -98765.4321, 1000000, 0.000123];
  it.each([...SUPPORTED_LANGUAGES])("in %s every shown number parses back to itself", (language) => {
    for (const value of values) {
      expect(parseLocaleNumber(formatInputNumber(value, language), language), `${value}`).toBe(value);
      expect(parseLocaleNumber(formatInputNumber(value, language, 3), language), `${value}`).toBeCloseTo(value, 3);
    }
  });
});

describe("parsing typed numbers", () => {
  const english: Array<[string, number]> = [
    ["1,234.5", 1234.5],
    ["1234.5", 1234.5],
    [".5", 0.5],
    ["5.", 5],
    ["  +5 ", 5],
    ["-0.25", -0.25],
    ["1,234,567", 1234567],
    ["12,34", Number.NaN],
    ["1e3", Number.NaN],
    ["", Number.NaN],
    ["   ", Number.NaN],
    [".", Number.NaN],
    ["1 234", Number.NaN],
    ["++5", Number.NaN],
    ["１２", Number.NaN],
    ["1,23,456", Number.NaN],
    ["9".repeat(400), Number.NaN],
  ];
  it.each(english)("%j in English is %d", (text, value) => {
    expect(parseLocaleNumber(text, "en")).toBe(value);
  });

  it("reads a locale whose decimal symbol is a comma and group symbol a full stop", () => {
    const language = languageWhere((s) => s.decimal === "," && s.group === ".");
    expect(parseLocaleNumber("1.234,5", language)).toBe(1234.5);
    expect(parseLocaleNumber("1234,5", language)).toBe(1234.5);
    expect(parseLocaleNumber("12,", language)).toBe(12);
    expect(parseLocaleNumber("1234.5", language)).toBeNaN();
  });

  it("takes a plain space where the locale groups with a no-break space", () => {
    const language = languageWhere((s) => /^\s$/.test(s.group) && s.group !== " ");
    const { decimal, group } = symbolsOf(language);
    expect(parseLocaleNumber(`1 234${decimal}5`, language)).toBe(1234.5);
    expect(parseLocaleNumber(`1${group}234${decimal}5`, language)).toBe(1234.5);
    expect(parseLocaleNumber(`1\u00a0234\u202f567`, language)).toBe(1234567);
    expect(parseLocaleNumber(`12 34`, language)).toBeNaN();
  });

  it("accepts one direction mark before the sign in Arabic only", () => {
    const { decimal } = symbolsOf("ar");
    expect(parseLocaleNumber(`\u200e-1${decimal}5`, "ar")).toBe(-1.5);
    expect(parseLocaleNumber(`\u061c+2`, "ar")).toBe(2);
    expect(parseLocaleNumber(`\u200e\u200e-2`, "ar")).toBeNaN();
    expect(parseLocaleNumber(`\u200e-2`, "en")).toBeNaN();
    expect(parseLocaleNumber(formatNumber(-1234.5, "ar"), "ar")).toBe(-1234.5);
  });
});
