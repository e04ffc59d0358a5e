import { describe, expect, it } from "vitest";
import { REFERENCE_LANGUAGE, TEXT_TABLES } from "./index";

// Every module of the front-end as written, tests aside.
const sources = import.meta.glob<string>(["../**/*.ts", "../**/*.tsx", "!../**/*.test.ts", "!../**/*.test.tsx"], {
  query: "?raw",
  import: "default",
  eager: true,
});

const reference = TEXT_TABLES[REFERENCE_LANGUAGE] ?? {};
// A quoted text counts as a text key when it starts with one of the tables' key groups ("menu.", "users.", ...).
const groups = new Set(Object.keys(reference).map((key) => key.slice(0, key.indexOf("."))));
const KEY_LIKE = /"([a-zA-Z][a-zA-Z0-9]*)\.([A-Za-z0-9_.]+)"/g;

describe("text keys in the source", () => {
  it("reads the modules", () => {
    expect(Object.keys(sources).length).toBeGreaterThan(20);
  });

  it("names only keys that the tables hold", () => {
    const missing: string[] = [];
    for (const [path, text] of Object.entries(sources)) {
      for (const [, group, rest] of text.matchAll(KEY_LIKE)) {
        const key = `${group}.${rest}`;
        if (groups.has(group) && !Object.hasOwn(reference, key)) missing.push(`${path}: ${key}`);
      }
    }
    expect(missing).toEqual([]);
  });
});

describe("shown texts in the source", () => {
  it("picks no text by comparing the current language with Traditional Chinese", () => {
    const picking = /\blanguage\s*[!=]==?\s*"zh-TW"/;
    const found = Object.entries(sources)
      .filter(([, text]) => picking.test(text))
      .map(([path]) => path);
    expect(found).toEqual([]);
  });

  // The modules that may still hold Chinese literals, each for its reason; a new module with Chinese in it has to
  // put its texts into the tables (or say here why a literal is data).
  const CHINESE_HOLDERS: ReadonlyArray<[path: string, reason: string]> = [
    ["./languages.ts", "each language's own name, the same in every language"],
    ["../screens/records/recordTerms.ts", "the records' column names (exported headers) and stored words"],
    ["../shell/controls/uiLabels.ts", "the rotary sensor family's name, compared and never shown"],
    ["../shell/indicatorActionNames.ts", "the light tower's action names the back end takes"],
  ];

  it("holds Chinese literals only in the modules known to need them", () => {
    const chinese = /[\u4e00-\u9fff]/u;
    const holders = Object.entries(sources)
      .filter(([path, text]) => !path.startsWith("./tables/") && chinese.test(text))
      .map(([path]) => path)
      .sort();
    expect(holders).toEqual(CHINESE_HOLDERS.map(([path]) => path).sort());
  });
});
