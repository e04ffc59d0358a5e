import { describe, expect, it } from "vitest";
import { LANGUAGE_OPTIONS } from "../../i18n";
import { isTypeAheadKey, typeAhead, type TypeAheadBuffer } from "./choiceTypeAhead";
import { TORQUE_UNIT_CHOICES } from "./GlobalPreferencesPage";

const LANGUAGES = LANGUAGE_OPTIONS.map((option) => option.label);
const TORQUE = TORQUE_UNIT_CHOICES.map((choice) => choice.label);

// Types `keys` (each with the time it is pressed) starting with `focused` focused, moving the focus to each answer
// as the dialog does; gives the label focused after every key.
function typed(labels: readonly string[], focused: number, keys: ReadonlyArray<readonly [key: string, at: number]>): string[] {
  let buffer: TypeAheadBuffer | null = null;
  let index = focused;
  const seen: string[] = [];
  for (const [key, at] of keys) {
    ({ buffer, index } = typeAhead(labels, index, buffer, key, at));
    seen.push(labels[index]);
  }
  return seen;
}

describe("type-ahead in the choice dialog", () => {
  it("works on the labels the fields show", () => {
    expect(LANGUAGES.slice(0, 3)).toEqual(["繁體中文", "English", "日本語"]);
    expect(TORQUE).toEqual([
      "kgf·cm (KILOGRAM-FORCE CM)",
      "kgf·m (KILOGRAM FORCE METER)",
      "N·m (NEWTON METER)",
      "ozf·in (OUNCE FORCE INCH)",
      "lbf·in (POUND-FORCE INCH)",
      "lbf·ft (POUND FORCE FOOT)",
    ]);
  });

  it.each([
    {
      name: "the same character twice within a second moves on to the next label starting with it",
      labels: TORQUE,
      focused: 2,
      keys: [["l", 0], ["l", 400]],
      expected: ["lbf·in (POUND-FORCE INCH)", "lbf·ft (POUND FORCE FOOT)"],
    },
    {
      name: "a repeated character wraps round the end of the list",
      labels: TORQUE,
      focused: 0,
      keys: [["k", 0], ["k", 300], ["K", 600]],
      expected: ["kgf·m (KILOGRAM FORCE METER)", "kgf·cm (KILOGRAM-FORCE CM)", "kgf·m (KILOGRAM FORCE METER)"],
    },
    {
      name: "two different characters search from the focused choice on, which may keep the focus",
      labels: TORQUE,
      focused: 0,
      keys: [["L", 0], ["b", 500], ["f", 900], ["·", 1500], ["F", 2400]],
      expected: [
        "lbf·in (POUND-FORCE INCH)",
        "lbf·in (POUND-FORCE INCH)",
        "lbf·in (POUND-FORCE INCH)",
        "lbf·in (POUND-FORCE INCH)",
        "lbf·ft (POUND FORCE FOOT)",
      ],
    },
    {
      name: "two different characters jump to the first label starting with both, past others with the first",
      labels: LANGUAGES,
      focused: 0,
      keys: [["t", 0], ["ü", 200]],
      expected: ["Tiếng Việt", "Türkçe"],
    },
    {
      name: "a pause of 1.1 s starts a new search text",
      labels: LANGUAGES,
      focused: 0,
      keys: [["d", 0], ["e", 1100]],
      expected: ["Deutsch", "English"],
    },
    {
      name: "a pause of exactly one second starts a new search text too",
      labels: LANGUAGES,
      focused: 0,
      keys: [["d", 0], ["e", 1000]],
      expected: ["Deutsch", "English"],
    },
    {
      name: "just under a second joins the characters",
      labels: LANGUAGES,
      focused: 0,
      keys: [["d", 0], ["e", 999]],
      expected: ["Deutsch", "Deutsch"],
    },
    {
      name: "a one-character search starts after the focused choice and wraps to reach earlier ones",
      labels: LANGUAGES,
      focused: 9,
      keys: [["E", 0]],
      expected: ["English"],
    },
    {
      name: "the only label with the character is found again from itself",
      labels: LANGUAGES,
      focused: 9,
      keys: [["d", 0], ["d", 200]],
      expected: ["Deutsch", "Deutsch"],
    },
    {
      name: "no match keeps the focus, and a text that stops matching does too",
      labels: LANGUAGES,
      focused: 3,
      keys: [["x", 0], ["f", 3000], ["q", 3300]],
      expected: ["Italiano", "Français", "Français"],
    },
    {
      name: "case is ignored on both sides",
      labels: LANGUAGES,
      focused: 0,
      keys: [["B", 0], ["A", 100], ["H", 200]],
      expected: ["Bahasa Indonesia", "Bahasa Indonesia", "Bahasa Indonesia"],
    },
    {
      name: "labels in other scripts are searched by their own characters",
      labels: LANGUAGES,
      focused: 0,
      keys: [["р", 0], ["у", 100]],
      expected: ["Русский", "Русский"],
    },
  ] as const)("$name", ({ labels, focused, keys, expected }) => {
    expect(typed(labels, focused, keys)).toEqual(expected);
  });

  it("an empty list keeps the focus where it is", () => {
    expect(typeAhead([], 0, null, "a", 0).index).toBe(0);
  });

  it.each([
    ["a", {}, true],
    ["é", {}, true],
    ["·", {}, true],
    ["😀", {}, true],
    [" ", {}, false],
    ["\u3000", {}, false],
    ["ArrowDown", {}, false],
    ["Enter", {}, false],
    ["Tab", {}, false],
    ["a", { ctrlKey: true }, false],
    ["a", { altKey: true }, false],
    ["a", { metaKey: true }, false],
  ] as const)("the key %j with %j types a search character: %s", (key, modifiers, expected) => {
    expect(isTypeAheadKey(key, modifiers)).toBe(expected);
  });
});
