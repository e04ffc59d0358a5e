import { describe, expect, it } from "vitest";
import { BACKEND_EVENTS } from "./generated/backendTables";

// Every module of the front-end as written, tests and the generated tables aside.
const sources = import.meta.glob<string>(
  ["../**/*.ts", "../**/*.tsx", "!../**/*.test.ts", "!../**/*.test.tsx", "!./generated/**"],
  { query: "?raw", import: "default", eager: true },
);

// Whole-line comments may name an event; code may not.
function code(text: string): string {
  return text.replace(/^\s*\/\/.*$/gm, "");
}

describe("the back end's event names", () => {
  it("reads the modules", () => {
    expect(Object.keys(sources).length).toBeGreaterThan(20);
    expect(Object.keys(sources).some((path) => path.includes("generated"))).toBe(false);
  });

  it("are written only in the generated tables, so the pages listen for exactly the names the back end sends", () => {
    const written = Object.entries(sources).flatMap(([path, text]) =>
      [...code(text).matchAll(/kestrane:\/\/[a-z0-9-]*/g)].map((match) => `${path}: ${match[0]}`),
    );
    expect(written).toEqual([]);
  });

  it("are distinct names under the back end's prefix", () => {
    const names = Object.values(BACKEND_EVENTS);
    expect(new Set(names).size).toBe(names.length);
    for (const name of names) expect(name).toMatch(/^kestrane:\/\/[a-z0-9-]+$/);
  });
});
