import { afterEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../../shell/deferred.testing";
import { renderHook } from "../../shell/renderHook.testing";
import {
  faultHistoryErrorText,
  faultMessageText,
  faultStatusText,
  useFaultHistory,
  type SensorFaultEvent,
} from "./SensorFaultHistoryPage";

const calls: Array<{ name: string; args: Record<string, unknown>; answer: ReturnType<typeof deferred> }> = [];
vi.mock("../../shell/transport", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../shell/transport")>()),
  invoke: (name: string, args: Record<string, unknown>) => {
    const answer = deferred();
    calls.push({ name, args, answer });
    return answer.promise;
  },
}));

afterEach(() => {
  calls.length = 0;
});

const event = (index: number, extra: Partial<SensorFaultEvent> = {}): SensorFaultEvent => ({
  id: `e${index}`,
  sensor_id: "s1",
  sensor_serial: "169552957",
  sensor_model: "RQLA",
  sensor_channel: 16,
  fault_code: "torque_overload",
  message: "扭矩過載 - 自動斷電保護",
  stops_work: true,
  occurred_at_utc: "2026-12-17T10:00:00.000Z",
  cleared_at_utc: null,
  ...extra,
});

type Args = [token: string, activeOnly: boolean, page: number, refresh: number];

describe("history paging", () => {
  it("asks for 101 rows, shows 100 and offers a next page only when the 101st came", async () => {
    const hook = await renderHook((args: Args) => useFaultHistory(...args), ["t", false, 0, 0] as Args);
    expect(calls[0]).toMatchObject({
      name: "list_sensor_fault_events",
      args: { sessionToken: "t", activeOnly: null, sensorId: null, limit: 101, offset: 0 },
    });
    expect(hook.result.loading).toBe(true);
    await hook.act(() => calls[0].answer.resolve(Array.from({ length: 101 }, (_, index) => event(index))));
    expect(hook.result.rows).toHaveLength(100);
    expect(hook.result.hasNext).toBe(true);

    await hook.rerender(["t", false, 1, 0]);
    expect(calls[1].args).toMatchObject({ limit: 101, offset: 100 });
    await hook.act(() => calls[1].answer.resolve(Array.from({ length: 100 }, (_, index) => event(index))));
    expect(hook.result).toMatchObject({ hasNext: false, loading: false });
    expect(hook.result.rows).toHaveLength(100);
    await hook.unmount();
  });

  it("the filter asks for open rows only; an answer after a newer request is ignored; a failure empties the page", async () => {
    const hook = await renderHook((args: Args) => useFaultHistory(...args), ["t", false, 0, 0] as Args);
    await hook.rerender(["t", true, 0, 0]);
    expect(calls[1].args).toMatchObject({ activeOnly: true, offset: 0 });
    await hook.act(() => calls[0].answer.resolve([event(1, { cleared_at_utc: "2026-12-17T11:00:00.000Z" })]));
    expect(hook.result).toMatchObject({ rows: [], loading: true });
    await hook.act(() => calls[1].answer.resolve([event(2)]));
    expect(hook.result.rows.map((row) => row.id)).toEqual(["e2"]);

    await hook.rerender(["t", true, 0, 1]);
    const failure = { code: "forbidden", message: "Forbidden", retryable: false };
    await hook.act(() => calls[2].answer.reject(failure));
    expect(hook.result).toMatchObject({ rows: [], loading: false, error: failure });
    await hook.unmount();
  });
});

describe("history texts", () => {
  it.each([
    [{ code: "session_expired", message: "x", retryable: false }, "zh-TW", "無法讀取感測器錯誤歷程：工作階段已過期，請重新登入。"],
    [{ code: "forbidden", message: "x", retryable: false }, "zh-TW", "無法讀取感測器錯誤歷程：目前使用者無權限查看感測器錯誤歷程。"],
    [{ code: "device_unavailable", message: "x", retryable: true }, "zh-TW", "無法讀取感測器錯誤歷程：感測器錯誤歷程暫時無法讀取，請稍後再試。"],
    [{ code: "device_unavailable", message: "x", retryable: true }, "en", "Unable to read sensor error history: Sensor error history is currently unavailable."],
    [new Error("disk I/O error"), "en", "Unable to read sensor error history: disk I/O error"],
  ] as const)("failure %j in %s", (failure, language, shown) => {
    expect(faultHistoryErrorText(failure, language)).toBe(shown);
  });

  it("status and message by the row", () => {
    expect(faultStatusText(event(1), "zh-TW")).toBe("須停工的感測器故障");
    expect(faultStatusText(event(1, { stops_work: false }), "zh-TW")).toBe("未清除");
    expect(faultStatusText(event(1, { cleared_at_utc: "2026-12-17T11:00:00.000Z" }), "zh-TW")).toBe("已清除");
    expect(faultMessageText(event(1, { fault_code: "gyroscope_damage" }), "zh-TW")).toBe("硬體毀損 - 請返廠檢修");
    expect(faultMessageText(event(1, { fault_code: "calibration_due_5000" }), "zh-TW")).toBe(
      "已達 5,000 次循環。請先校驗感測器，再繼續使用。",
    );
    expect(faultMessageText(event(1, { fault_code: "future_code", message: "stored" }), "en")).toBe("stored");
  });
});
