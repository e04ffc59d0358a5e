import { describe, expect, it } from "vitest";
import { renderHook } from "../../../shell/renderHook.testing";
import { nextTabForKey, useSyncTabs } from "./syncTabs";

describe("the sync page's tab keys", () => {
  it.each([
    ["ArrowRight", 0, 1],
    ["ArrowRight", 1, 0],
    ["ArrowLeft", 0, 1],
    ["ArrowLeft", 1, 0],
    ["Home", 1, 0],
    ["Home", 0, 0],
    ["End", 0, 1],
    ["End", 1, 1],
    ["Enter", 0, null],
    ["ArrowDown", 1, null],
    ["Tab", 0, null],
  ] as const)("%s on tab %i selects %j", (key, selected, next) => {
    expect(nextTabForKey(key, selected)).toBe(next);
  });
});

describe("the database sync tab", () => {
  it("is created at its first selection and kept after the bar goes back", async () => {
    const tabs = await renderHook(() => useSyncTabs(), undefined);
    expect([tabs.result.selected, tabs.result.databaseOpened]).toEqual([0, false]);
    await tabs.act(() => tabs.result.key("Home"));
    expect(tabs.result.databaseOpened).toBe(false);
    await tabs.act(() => tabs.result.key("Escape"));
    expect(tabs.result.databaseOpened).toBe(false);
    await tabs.act(() => tabs.result.key("End"));
    expect([tabs.result.selected, tabs.result.databaseOpened]).toEqual([1, true]);
    await tabs.act(() => tabs.result.key("ArrowLeft"));
    expect([tabs.result.selected, tabs.result.databaseOpened]).toEqual([0, true]);
    await tabs.unmount();
  });

  it("opens by a click as well", async () => {
    const tabs = await renderHook(() => useSyncTabs(), undefined);
    await tabs.act(() => tabs.result.select(1));
    await tabs.act(() => tabs.result.select(0));
    expect([tabs.result.selected, tabs.result.databaseOpened]).toEqual([0, true]);
    await tabs.unmount();
  });
});
