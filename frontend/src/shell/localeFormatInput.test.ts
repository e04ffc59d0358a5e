import { describe, expect, it } from "vitest";
import {
  numberFieldAriaInvalid,
  numberFieldText,
  typedEntryFor,
  typedEntryInForce,
} from "./localeFormatInput";
import { formatInputNumber } from "./localeFormat";

describe("the typed entry of a number field", () => {
  it("keeps the operator's exact text while the owner holds the number it reads as", () => {
    const typed = typedEntryFor("0,50", "de");
    expect(typed.value).toBe(0.5);
    expect(numberFieldText(typed, "de", 0.5)).toBe("0,50");
    expect(numberFieldText(typed, "de", 0.75)).toBe(formatInputNumber(0.75, "de"));
  });

  it("shows the value in the new language's form after a language change", () => {
    const typed = typedEntryFor("1.234,5", "de");
    expect(numberFieldText(typed, "en", 1234.5)).toBe("1,234.5");
  });

  it("shows the canonical form once the entry is dropped", () => {
    expect(numberFieldText(null, "de", 12345.5)).toBe("12.345,5");
    expect(numberFieldText(null, "en", Number.NaN)).toBe("");
    expect(numberFieldText(null, "en", 1 / 3, 2)).toBe("0.33");
  });

  const inForce: Array<[label: string, entryValue: number, owner: number, expected: boolean]> = [
    ["the same number", 2, 2, true],
    ["NaN and NaN", Number.NaN, Number.NaN, true],
    ["0 and -0", 0, -0, false],
    ["another number", 2, 3, false],
  ];
  it.each(inForce)("with %s it is in force: %s", (_label, entryValue, owner, expected) => {
    expect(typedEntryInForce({ text: "x", value: entryValue, language: "en" }, "en", owner)).toBe(expected);
  });

  it("marks an unreadable non-empty text invalid unless the owner says otherwise", () => {
    const bad = typedEntryFor("12.3.4", "en");
    expect(bad.value).toBeNaN();
    expect(numberFieldAriaInvalid(undefined, bad, "en", Number.NaN)).toBe(true);
    expect(numberFieldAriaInvalid(false, bad, "en", Number.NaN)).toBe(false);
    expect(numberFieldAriaInvalid(undefined, typedEntryFor("", "en"), "en", Number.NaN)).toBeUndefined();
    expect(numberFieldAriaInvalid(undefined, typedEntryFor("12", "en"), "en", 12)).toBeUndefined();
    expect(numberFieldAriaInvalid(undefined, null, "en", Number.NaN)).toBeUndefined();
  });
});
