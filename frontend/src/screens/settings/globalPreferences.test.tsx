import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { choiceAfterKey } from "./ChoiceDialog";
import { chosenLanguage, chosenTorqueUnit, GlobalPreferencesPage, LANGUAGE_CHOICES } from "./GlobalPreferencesPage";

describe("the home page's preferences", () => {
  // Without a window the language is English and the torque unit N·m.
  it("shows the three fields in order, each with its label, current choice and mark", () => {
    const html = renderToStaticMarkup(<GlobalPreferencesPage forceUnit="lbf" onForceUnit={() => {}} />);
    const fields = [
      ...html.matchAll(
        /data-preference="([^"]+)"[^>]*><span class="preference-field-label">([^<]*)<\/span><span class="preference-field-value">([^<]*)<\/span><span[^>]*>⌄<\/span>/g,
      ),
    ].map((match) => match.slice(1));
    expect(fields).toEqual([
      ["torqueUnit", "Torque Unit", "N·m (NEWTON METER)"],
      ["forceUnit", "Force unit", "lbf (POUND-FORCE)"],
      ["language", "Language", "English"],
    ]);
    expect(html).toContain('data-screen="GlobalPreferences"');
    expect(html).not.toContain('role="dialog"');
  });

  it.each([
    ["Lbf-ft", "Lbf-ft"],
    ["Kgf-cm", "Kgf-cm"],
    // Known to the front-end but not one of the six a user may choose.
    ["Gf-cm", "Nm"],
    ["mNm", "Nm"],
    ["lbf-ft", "Nm"],
    ["", "Nm"],
  ])("a torque choice of %j stores %j", (value, stored) => {
    expect(chosenTorqueUnit(value)).toBe(stored);
  });

  it("a language choice is one of the sixteen codes or no change", () => {
    expect(LANGUAGE_CHOICES.map((choice) => chosenLanguage(choice.value))).toEqual(
      LANGUAGE_CHOICES.map((choice) => choice.value),
    );
    expect(LANGUAGE_CHOICES).toHaveLength(16);
    for (const unknown of ["AR", "fr-FR", "xx", ""]) expect(chosenLanguage(unknown)).toBeNull();
  });
});

describe("moving in the choice list", () => {
  it.each([
    ["ArrowDown", 0, 1],
    ["ArrowDown", 5, 5],
    ["ArrowUp", 3, 2],
    ["ArrowUp", 0, 0],
    ["Home", 4, 0],
    ["End", 1, 5],
    ["ArrowLeft", 2, null],
    ["PageDown", 2, null],
    ["a", 2, null],
  ])("%s from choice %i of six goes to %j", (key, from, to) => {
    expect(choiceAfterKey(key, from, 6)).toBe(to);
  });
});
