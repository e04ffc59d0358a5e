import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.fn<(command: string, args: Record<string, unknown>) => Promise<unknown>>();
vi.mock("../../shell/commandClient", async (original) => ({
  ...(await original<typeof import("../../shell/commandClient")>()),
  invokeCommand: (command: string, args: Record<string, unknown>) => invoke(command, args),
}));

import {
  DEFAULT_FILTERS,
  LOAD_CAP,
  ZERO_COUNTS,
  createLoadController,
  dateOrderValid,
  filterRows,
  loadRecords,
  modeCount,
  pageRows,
  resultCounts,
  rowDate,
  sortRows,
  trimFilter,
  truncated,
  type LoadedData,
  type RecordFilters,
} from "./recordsPageModel";

const filters = (changes: Partial<RecordFilters> = {}): RecordFilters => ({ ...DEFAULT_FILTERS, ...changes });

describe("queries", () => {
  it("sends the seven commands with their own query fields, absent ones left out", async () => {
    const calls: Array<[string, Record<string, unknown>]> = [];
    invoke.mockImplementation(async (command: string, args: Record<string, unknown>) => {
      calls.push([command, args]);
      if (command === "count_record_modes") return { filtered: { static_torque: 3 }, raw: { static_torque: 9 } };
      return { records: command === "list_static_torque_records_page" ? [{ id: 1 }] : [], total_count: 0 };
    });
    const data = await loadRecords(
      "tok",
      filters({ workstation: "\u3000 W1\u0085", result: "NOK", startDate: "2026-01-01", batchName: " B ", toolType: "Pulse" }),
    );
    const common = {
      start_date: "2026-01-01",
      workstation: "W1",
      result: "NOK",
      sort_field: "time",
      sort_direction: "desc",
      page: 1,
      page_size: 2000,
    };
    expect(Object.fromEntries(calls)).toEqual({
      list_static_torque_records_page: { sessionToken: "tok", query: common },
      list_dynamic_torque_records_page: { sessionToken: "tok", query: common },
      list_torque_angle_records_page: { sessionToken: "tok", query: common },
      list_torque_test_records_page: { sessionToken: "tok", query: common },
      list_batch_operation_records_page: { sessionToken: "tok", query: { ...common, batch_name: "B" } },
      list_tool_inspection_records_page: { sessionToken: "tok", query: { ...common, tool_inspection_tool_type: "Pulse" } },
      count_record_modes: {
        sessionToken: "tok",
        query: { ...common, batch_name: "B", tool_inspection_tool_type: "Pulse" },
      },
    });
    expect(calls).toHaveLength(7);
    expect(data.lists.static).toEqual([{ id: 1 }]);
    expect(data.filtered.static_torque).toBe(3);
    expect(data.filtered.torque_angle).toBe(0);
    expect(data.raw.static_torque).toBe(9);
  });

  it("fails the whole load when one command fails", async () => {
    invoke.mockImplementation(async (command: string) => {
      if (command === "list_tool_inspection_records_page") throw new Error("unknown command");
      return { records: [] };
    });
    await expect(loadRecords("tok", filters())).rejects.toThrow("unknown command");
  });

  it("trims every Unicode white space", () => {
    expect(trimFilter("\u3000\u00a0\u0085 a b \t\u2003")).toBe("a b");
    expect(dateOrderValid({ startDate: "2026-02-01", endDate: "2026-01-31" })).toBe(false);
    expect(dateOrderValid({ startDate: "2026-02-01", endDate: "" })).toBe(true);
  });
});

describe("run control", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const empty: LoadedData = { lists: {} as LoadedData["lists"], filtered: ZERO_COUNTS, raw: ZERO_COUNTS };

  function harness() {
    const pending: Array<{ filters: RecordFilters; resolve: (data: LoadedData) => void; reject: (e: unknown) => void }> =
      [];
    const done = vi.fn();
    const failed = vi.fn();
    const start = vi.fn();
    const controller = createLoadController(
      (wanted) =>
        new Promise<LoadedData>((resolve, reject) => {
          pending.push({ filters: wanted, resolve, reject });
        }),
      { start, done, failed },
    );
    return { pending, done, failed, start, controller };
  }

  it("queries at once for selects and 200 ms after the last keystroke for text filters", async () => {
    const { pending, controller } = harness();
    controller.request(filters());
    expect(pending).toHaveLength(1);
    controller.request(filters({ workstation: "W" }));
    vi.advanceTimersByTime(150);
    controller.request(filters({ workstation: "W1" }));
    vi.advanceTimersByTime(199);
    expect(pending).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(pending).toHaveLength(2);
    expect(pending[1].filters.workstation).toBe("W1");
    controller.request(filters({ workstation: "W1", result: "OK" }));
    expect(pending).toHaveLength(3);
    controller.forgetTextFilters();
    controller.request(filters());
    expect(pending).toHaveLength(4);
  });

  it("lets only the newest run report", async () => {
    const { pending, done, failed, controller } = harness();
    controller.request(filters());
    controller.request(filters({ result: "OK" }));
    pending[1].resolve(empty);
    await vi.runAllTimersAsync();
    pending[0].reject(new Error("late"));
    await vi.runAllTimersAsync();
    expect(done).toHaveBeenCalledTimes(1);
    expect(failed).not.toHaveBeenCalled();
  });

  it("voids a run in flight when a text change starts waiting", async () => {
    const { pending, done, controller } = harness();
    controller.request(filters());
    controller.request(filters({ workstation: "x" }));
    pending[0].resolve(empty);
    await vi.advanceTimersByTimeAsync(0);
    expect(done).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(200);
    pending[1].resolve(empty);
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toHaveBeenCalledTimes(1);
  });
});

describe("filtering, sorting and paging", () => {
  it("filters by local date, contained texts and upper-cased result", () => {
    const rows = [
      { id: 1, measured_at_utc: "2026-03-01T10:00:00Z", workstation: "Line-A", workpiece_number: "", qc_status: "ok" },
      { id: 2, measured_at_utc: "2026-03-02T10:00:00Z", workstation: null, workpiece_number: "WP-9", qc_status: "NOK" },
      { id: 3, measured_at_utc: "not a time at all", workstation: "line-b", workpiece_number: "x", qc_status: "OK" },
    ];
    const ids = (changes: Partial<RecordFilters>) => filterRows("static", rows, filters(changes)).map((row) => row.id);
    expect(ids({ workstation: " LINE " })).toEqual([1, 3]);
    expect(ids({ workpieceNumber: "--" })).toEqual([1]);
    expect(ids({ result: "OK" })).toEqual([1, 3]);
    expect(ids({ startDate: rowDate("2026-03-02T10:00:00Z") })).toEqual([2, 3]);
    expect(rowDate("not a time at all")).toBe("not a time");
  });

  it("filters dynamic and tool inspection rows by their own selects", () => {
    const dynamic = [
      { id: 1, torque_sampling_mode: "max", tool_type: "Impact" },
      { id: 2, torque_sampling_mode: "realtime", tool_type: "clutch" },
    ];
    expect(filterRows("dynamic", dynamic, filters({ dynamicToolType: "Clutch" })).map((r) => r.id)).toEqual([2]);
    expect(filterRows("dynamic", dynamic, filters({ dynamicDetectionMode: "max" })).map((r) => r.id)).toEqual([1]);
    const tools = [
      { id: 1, captured_at: "2026-01-01T00:00:00Z", tool_code: "TX-1", tool_type: "pulse" },
      { id: 2, captured_at: "2026-01-02T00:00:00Z", tool_code: "TY-2", tool_type: "Impact" },
    ];
    expect(filterRows("toolInspection", tools, filters({ toolModel: "TX", toolType: "Pulse" })).map((r) => r.id)).toEqual(
      [1],
    );
  });

  it("sorts stably by time text or by sequence, inspections always by capture time", () => {
    const rows = [
      { id: 1, local_sequence: 10, measured_at_utc: "2026-01-02", captured_at: "b" },
      { id: 2, local_sequence: 9, measured_at_utc: "2026-01-02", captured_at: "a" },
      { id: 3, local_sequence: 100, measured_at_utc: "2026-01-01", captured_at: "c" },
    ];
    const ids = (list: "static" | "toolInspection", changes: Partial<RecordFilters>) =>
      sortRows(list, rows, filters(changes)).map((row) => row.id);
    expect(ids("static", {})).toEqual([1, 2, 3]);
    expect(ids("static", { sortDirection: "asc" })).toEqual([3, 1, 2]);
    expect(ids("static", { sortField: "sequence", sortDirection: "asc" })).toEqual([2, 1, 3]);
    expect(ids("toolInspection", { sortField: "sequence", sortDirection: "asc" })).toEqual([2, 1, 3]);
  });

  it("shows 2,001 matches as a warning over 2,000 loaded rows in 40 pages", () => {
    const rows = Array.from({ length: LOAD_CAP }, (_, index) => ({ id: index }));
    const counts = { ...ZERO_COUNTS, static_torque: 2001 };
    expect(modeCount("torque_wrench", counts)).toBe(2001);
    expect(truncated("torque_wrench", counts)).toBe(true);
    expect(truncated("power_tool", counts)).toBe(false);
    expect(truncated("all", counts)).toBe(true);
    expect(truncated("all", { ...ZERO_COUNTS, static_torque: 2000, dynamic_torque: 2000 })).toBe(false);
    expect(pageRows(rows, 1).pages).toBe(40);
    expect(pageRows(rows, 99)).toMatchObject({ page: 40, pages: 40 });
    expect(pageRows(rows, 40).rows[0]).toEqual({ id: 1950 });
    expect(pageRows(rows, -3).page).toBe(1);
    expect(pageRows([], 5)).toEqual({ page: 1, pages: 1, rows: [] });
  });

  it("sums the six families for all and counts results of the shown rows", () => {
    const counts = {
      ...ZERO_COUNTS,
      static_torque: 1,
      dynamic_torque: 2,
      torque_angle: 3,
      torque_test: 4,
      batch_operation: 5,
      tool_inspection_all: 6,
      tool_inspection_torque_sensor: 60,
    };
    expect(modeCount("all", counts)).toBe(21);
    expect(modeCount("tool_inspection", counts)).toBe(60);
    expect(resultCounts([{ qc_status: "ok" }, { qc_status: "Rehit" }, { qc_status: "NOK" }, {}])).toEqual({
      ok: 1,
      nok: 1,
      rehit: 1,
    });
  });
});
