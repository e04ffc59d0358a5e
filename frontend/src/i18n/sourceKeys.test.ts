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
