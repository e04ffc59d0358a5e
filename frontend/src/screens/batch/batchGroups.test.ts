import { describe, expect, it } from "vitest";
import { groupInputFailure, withSavedGroup, type BatchGroup } from "./BatchGroupManagementPage";

const group = (id: string, group_no: number, name = id): BatchGroup => ({ id, group_no, work_serial: id.toUpperCase(), name });

describe("batch group management", () => {
  it("puts a saved group in place of its old entry or adds it, ordered by group number", () => {
    const list = [group("a", 1), group("c", 5)];
    expect(withSavedGroup(list, group("b", 2)).map((entry) => entry.id)).toEqual(["a", "b", "c"]);
    expect(withSavedGroup(list, group("c", 5, "renamed"))).toEqual([group("a", 1), group("c", 5, "renamed")]);
    expect(list.map((entry) => entry.id)).toEqual(["a", "c"]);
  });

  it.each([
    ["  ", "Line", "batchManagement.groupCodeRequired"],
    ["", "", "batchManagement.groupCodeRequired"],
    ["L1", " \t", "batchManagement.groupNameRequired"],
    [" L1 ", " Line ", null],
  ])("code %j and name %j give %s", (code, name, key) => {
    expect(groupInputFailure(code, name)).toBe(key);
  });
});
