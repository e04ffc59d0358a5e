import { afterEach, describe, expect, it, vi } from "vitest";
import { createStoredPreference } from "./storedPreference";

type Storage = "writable" | "refusing" | "no window";

function preferenceOver(storage: Storage) {
  const data = new Map<string, string>([["test:colour", "red"]]);
  if (storage !== "no window") {
    vi.stubGlobal("window", {
      localStorage: {
        getItem: (key: string) => data.get(key) ?? null,
        setItem: (key: string, value: string) => {
          if (storage === "refusing") throw new Error("quota exceeded");
          data.set(key, value);
        },
      },
    });
  } else {
    vi.stubGlobal("window", undefined);
  }
  const applied: string[] = [];
  const told: string[] = [];
  const preference = createStoredPreference<string>({
    key: "test:colour",
    parse: (stored) => stored ?? "none",
    outsideWindow: "outside",
    apply: (value) => applied.push(value),
  });
  preference.subscribe((value) => told.push(value));
  return { preference, applied, told };
}

afterEach(() => vi.unstubAllGlobals());

describe("changing a stored preference", () => {
  it.each<[string, "store" | "write", Storage, string | null, string, boolean]>([
    // name, way, storage, thrown, read afterwards, applied and told
    ["store", "store", "writable", null, "blue", true],
    ["store into a refusing storage holds for the page", "store", "refusing", null, "red", true],
    ["store outside a window holds for the page", "store", "no window", null, "outside", true],
    ["write", "write", "writable", null, "blue", true],
    ["write into a refusing storage", "write", "refusing", "quota exceeded", "red", false],
    ["write outside a window", "write", "no window", "no storage for test:colour", "outside", false],
  ])("%s", (_name, way, storage, thrown, read, announced) => {
    const { preference, applied, told } = preferenceOver(storage);
    const change = () => preference[way]("blue");
    if (thrown === null) expect(change).not.toThrow();
    else expect(change).toThrow(thrown);
    expect(preference.read()).toBe(read);
    expect(applied).toEqual(announced ? ["blue"] : []);
    expect(told).toEqual(announced ? ["blue"] : []);
  });
});
