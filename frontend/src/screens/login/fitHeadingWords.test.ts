import { describe, expect, it } from "vitest";
import { fittedFontSize, headingWords } from "./fitHeadingWords";

describe("headingWords", () => {
  const cases: [string, string, boolean, string[]][] = [
    ["a German label", "Benutzerkontoeinstellungen speichern", true, ["Benutzerkontoeinstellungen", "speichern"]],
    ["an apostrophe joins a word", "Nom d'utilisateur l’accès", true, ["Nom", "d'utilisateur", "l’accès"]],
    ["combining marks stay inside the word", "Tiếng Việt", true, ["Tiếng", "Việt"]],
    ["Chinese holds no Latin word", "使用者帳號", true, []],
    ["digits and signs split words", "QVX-2 Inspection:", true, ["QVX", "Inspection"]],
    ["a text that does not wrap is one word", "Version: 1.9.10", false, ["Version: 1.9.10"]],
    ["an empty text that does not wrap has none", "", false, []],
  ];
  for (const [what, text, wraps, words] of cases) {
    it(what, () => expect(headingWords(text, wraps)).toEqual(words));
  }
});

describe("fittedFontSize", () => {
  it("scales the size so the widest word fits with a pixel to spare, rounded down to hundredths", () => {
    expect(fittedFontSize(24, 201, 400)).toBe(12);
    expect(fittedFontSize(13, 100, 150)).toBe(8.58);
    expect(fittedFontSize(16, 300, 301)).toBe(15.89);
  });
});
