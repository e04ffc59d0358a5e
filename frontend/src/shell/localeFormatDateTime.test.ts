import { beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.fn();
vi.mock("./transport", () => ({ invoke: (...args: unknown[]) => invoke(...args) }));

const { loadSystemDateTimeFormat } = await import("./localeFormat");
const { shownDateTimeState } = await import("./localeFormatDateTime");

type Request = { timestamp_ms: number; utc: boolean };

// A back end that writes each timestamp as "D<ms>" and "T<ms>".
function answerEveryValue() {
  invoke.mockImplementation(async (_name: string, args: { values: Request[] }) =>
    args.values.map((value) => ({ date: `D${value.timestamp_ms}`, time: `T${value.timestamp_ms}` })),
  );
}

beforeEach(() => {
  invoke.mockReset();
});

describe("system date and time texts", () => {
  it("asks once per distinct timestamp, in first-seen order, without a session", async () => {
    answerEveryValue();
    const format = await loadSystemDateTimeFormat([1000, new Date(1000), "1970-01-01T00:00:02Z", 3000, "not a date", NaN], true);
    expect(invoke.mock.calls).toEqual([
      [
        "format_system_date_times",
        { values: [{ timestamp_ms: 1000, utc: true }, { timestamp_ms: 2000, utc: true }, { timestamp_ms: 3000, utc: true }] },
      ],
    ]);
    expect(format(1000)).toBe("D1000 T1000");
    expect(format(new Date(2000), "date")).toBe("D2000");
    expect(format("1970-01-01T00:00:03Z", "time")).toBe("T3000");
    expect(format("not a date")).toBe("not a date");
    expect(() => format(4000)).toThrow("System date/time was not loaded for this value");
  });

  it("sends 5000 values as requests of 4096 and 904, one after the other, local time by default", async () => {
    let inFlight = 0;
    invoke.mockImplementation(async (_name: string, args: { values: Request[] }) => {
      inFlight += 1;
      expect(inFlight).toBe(1);
      await Promise.resolve();
      inFlight -= 1;
      return args.values.map((value) => ({ date: "d", time: `${value.timestamp_ms}` }));
    });
    const values = Array.from({ length: 5000 }, (_, index) => index * 60_000);
    const format = await loadSystemDateTimeFormat(values);
    const sizes = invoke.mock.calls.map((call) => (call[1] as { values: Request[] }).values.length);
    expect(sizes).toEqual([4096, 904]);
    expect((invoke.mock.calls[0][1] as { values: Request[] }).values[0]).toEqual({ timestamp_ms: 0, utc: false });
    expect(format(4999 * 60_000, "time")).toBe(`${4999 * 60_000}`);
  });

  it("sends nothing for no values", async () => {
    const format = await loadSystemDateTimeFormat([]);
    expect(invoke).not.toHaveBeenCalled();
    expect(() => format(0)).toThrow("System date/time was not loaded for this value");
  });

  const badAnswers: Array<[string, unknown]> = [
    ["not a list", { date: "d", time: "t" }],
    ["too short", [{ date: "d", time: "t" }]],
    ["a blank date", [{ date: " ", time: "t" }, { date: "d", time: "t" }]],
    ["an empty time", [{ date: "d", time: "" }, { date: "d", time: "t" }]],
    ["a number for a text", [{ date: 1, time: "t" }, { date: "d", time: "t" }]],
    ["null entries", [null, null]],
  ];
  it.each(badAnswers)("refuses an answer that is %s", async (_label, answer) => {
    invoke.mockResolvedValue(answer);
    await expect(loadSystemDateTimeFormat([1, 2])).rejects.toThrow("Invalid system date/time response");
  });

  it("passes a command failure on", async () => {
    invoke.mockRejectedValue({ code: "system_settings_unavailable", message: "m", retryable: true });
    await expect(loadSystemDateTimeFormat([1])).rejects.toMatchObject({ code: "system_settings_unavailable" });
  });
});

describe("what a view shows while texts load", () => {
  const format = () => "text";
  const failure = new Error("x");
  const keys = (utc: boolean, focus: number, timestamps: number[]) => ({
    requestKey: JSON.stringify([utc, focus, timestamps]),
    dataKey: JSON.stringify([utc, timestamps]),
  });
  const loadedFor = (key: ReturnType<typeof keys>, result: { format?: () => string; error?: Error }) => ({
    ...key,
    format: result.format,
    error: result.error,
  });

  it("shows the result of the current request", () => {
    const now = keys(false, 0, [1]);
    expect(shownDateTimeState(loadedFor(now, { format }), now.requestKey, now.dataKey).format).toBe(format);
    expect(shownDateTimeState(loadedFor(now, { error: failure }), now.requestKey, now.dataKey).error).toBe(failure);
  });

  it("keeps the old texts during a refresh after focus, but not an old failure", () => {
    const before = keys(false, 0, [1]);
    const now = keys(false, 1, [1]);
    expect(shownDateTimeState(loadedFor(before, { format }), now.requestKey, now.dataKey).format).toBe(format);
    expect(shownDateTimeState(loadedFor(before, { error: failure }), now.requestKey, now.dataKey)).toEqual({
      format: undefined,
      error: undefined,
    });
  });

  it("shows loading for other values or another time zone", () => {
    const before = keys(false, 0, [1]);
    for (const now of [keys(false, 0, [2]), keys(true, 0, [1])]) {
      expect(shownDateTimeState(loadedFor(before, { format }), now.requestKey, now.dataKey).format).toBeUndefined();
    }
    expect(shownDateTimeState(null, before.requestKey, before.dataKey).format).toBeUndefined();
  });
});
