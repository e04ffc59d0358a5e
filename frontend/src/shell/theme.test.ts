import { afterEach, describe, expect, it, vi } from "vitest";
import { applyTheme, documentTheme, readStoredTheme, THEME_STORAGE_KEY } from "./theme";

function fakeStorage(initial: Record<string, string>, fail: "read" | "write" | "none" = "none") {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem(key: string) {
      if (fail === "read") throw new Error("storage blocked");
      return data.has(key) ? data.get(key)! : null;
    },
    setItem(key: string, value: string) {
      if (fail === "write") throw new Error("quota");
      data.set(key, value);
    },
  };
}

function fakeDocument() {
  const attributes = new Map<string, string>();
  return {
    attributes,
    documentElement: {
      setAttribute: (name: string, value: string) => attributes.set(name, value),
      getAttribute: (name: string) => attributes.get(name) ?? null,
    },
  };
}

afterEach(() => vi.unstubAllGlobals());

describe("readStoredTheme", () => {
  const cases: [string, Record<string, string>, "light" | "dark"][] = [
    ["empty storage", {}, "light"],
    ["dark", { [THEME_STORAGE_KEY]: "dark" }, "dark"],
    ["light", { [THEME_STORAGE_KEY]: "light" }, "light"],
    ["capitalised Dark", { [THEME_STORAGE_KEY]: "Dark" }, "light"],
    ["another word", { [THEME_STORAGE_KEY]: "blue" }, "light"],
    ["dark with a blank", { [THEME_STORAGE_KEY]: "dark " }, "light"],
  ];
  for (const [what, stored, expected] of cases) {
    it(`gives ${expected} for ${what}`, () => {
      vi.stubGlobal("window", { localStorage: fakeStorage(stored) });
      expect(readStoredTheme()).toBe(expected);
    });
  }

  it("gives light when the storage cannot be read, and without a window", () => {
    vi.stubGlobal("window", { localStorage: fakeStorage({ [THEME_STORAGE_KEY]: "dark" }, "read") });
    expect(readStoredTheme()).toBe("light");
    vi.stubGlobal("window", undefined);
    expect(readStoredTheme()).toBe("light");
  });
});

describe("applyTheme", () => {
  it("sets the root attribute and stores the theme, writing over a bad stored value", () => {
    const storage = fakeStorage({ [THEME_STORAGE_KEY]: "blue" });
    const doc = fakeDocument();
    vi.stubGlobal("window", { localStorage: storage });
    vi.stubGlobal("document", doc);
    applyTheme(readStoredTheme());
    expect(doc.attributes.get("data-theme")).toBe("light");
    expect(storage.data.get(THEME_STORAGE_KEY)).toBe("light");
    applyTheme("dark");
    expect(doc.attributes.get("data-theme")).toBe("dark");
    expect(storage.data.get(THEME_STORAGE_KEY)).toBe("dark");
  });

  it("still applies the theme when the storage refuses the write", () => {
    const doc = fakeDocument();
    vi.stubGlobal("window", { localStorage: fakeStorage({}, "write") });
    vi.stubGlobal("document", doc);
    expect(() => applyTheme("dark")).not.toThrow();
    expect(doc.attributes.get("data-theme")).toBe("dark");
  });
});

describe("documentTheme", () => {
  it("reads light only from the exact attribute, dark otherwise and without one", () => {
    const doc = fakeDocument();
    vi.stubGlobal("document", doc);
    expect(documentTheme()).toBe("dark");
    for (const [value, expected] of [["light", "light"], ["dark", "dark"], ["Light", "dark"]] as const) {
      doc.attributes.set("data-theme", value);
      expect(documentTheme(), value).toBe(expected);
    }
  });
});
