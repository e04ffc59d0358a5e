import { afterEach, describe, expect, it, vi } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { resolveBrandIdentity, sensorDisplayName } from "../../branding/brands";
import { deferred } from "../../shell/deferred.testing";
import { renderHook } from "../../shell/renderHook.testing";
import { stableBatteryPercent, useBatteryHysteresis } from "./batteryHysteresis";
import { shownSensor } from "./CurrentSensorToolSummary";
import { sensorOptionText } from "./SensorProfileField";
import { sensor_display_model, sensor_display_serial, type Sensor } from "./sensorSerial";
import { readCachedSensors, writeCachedSensors } from "./sensorToolCache";
import { SensorToolSummary, sensorSpecificationText } from "./SensorToolSummary";
import { useSensorList, type SensorListOptions } from "./useSensorList";

// The transport plays the back end: each call waits until the test answers it.
const calls: Array<{ name: string; args: Record<string, unknown>; answer: ReturnType<typeof deferred> }> = [];
vi.mock("../../shell/transport", async (importOriginal) => {
  const original = await importOriginal<typeof import("../../shell/transport")>();
  return {
    ...original,
    invoke: (name: string, args: Record<string, unknown>) => {
      const answer = deferred();
      calls.push({ name, args, answer });
      return answer.promise;
    },
    listen: async (event: string, handler: (message: unknown) => void) => {
      listeners.push({ event, handler });
      return () => listeners.splice(listeners.findIndex((entry) => entry.handler === handler) >>> 0, 1);
    },
  };
});
const listeners: Array<{ event: string; handler: (message: unknown) => void }> = [];

afterEach(() => {
  calls.length = 0;
});

const sensor = (id: string, channel: number, extra: Partial<Sensor> = {}): Sensor => ({
  id,
  channel,
  model: "RQL",
  serial: "169552957",
  ability: 200,
  tool_type: null,
  last_battery_percent: 80,
  ...extra,
});

describe("sensor labels", () => {
  it.each([
    ["Unknown", 1, "RQLA"],
    ["Unknown", 11, "RQLB"],
    ["RVQ", 2, "RVQ"],
    ["  RVQ ", 0, "RVQ"],
    ["", 0, "--"],
    ["   ", null, "--"],
    [null, null, "--"],
    ["RQL", null, "RQL"],
  ])("model %j with tool type %j reads %j in the base edition", (model, toolType, shown) => {
    expect(sensor_display_model(model, toolType)).toBe(shown);
  });

  it("goes through the edition's display names, old family stems included", () => {
    const ostrel = resolveBrandIdentity("ostrel");
    expect(sensorDisplayName("RQLA", ostrel)).toBe("RQPB");
    expect(sensorDisplayName("RQL", ostrel)).toBe("RQPB");
    expect(sensorDisplayName("RVQ", ostrel)).toBe("RVQ");
  });

  it.each([
    ["169552957", "169552957"],
    ["0A1B2C3D", "169552957"],
    ["0a1b2c3d", "169552957"],
    ["00123456", "1193046"],
    ["12345678", "12345678"],
    ["DEFAULT-0001", "DEFAULT-0001"],
    [" 0A1B2C3D", " 0A1B2C3D"],
    ["", "--"],
    [null, "--"],
  ])("serial %j reads %j", (serial, shown) => {
    expect(sensor_display_serial(serial)).toBe(shown);
  });
});

describe("the sensor capacity text (sensorSpecificationText)", () => {
  it.each([
    [200, "en", "200 Nm"],
    [12.5, "en", "12.50 Nm"],
    [1234.5, "de", "1.234,50 Nm"],
    [0, "en", "--"],
    [-3, "en", "--"],
    [Number.NaN, "en", "--"],
    [null, "en", "--"],
  ] as const)("capacity %j in %s is %j", (ability, language, text) => {
    // A capacity that is no number can only come from a damaged answer.
    expect(sensorSpecificationText(sensor("a", 3, { ability: ability as number }), language)).toBe(text);
  });

  it("is -- without a sensor; an option without a capacity says its capacity is not set", () => {
    expect(sensorSpecificationText(null, "en")).toBe("--");
    expect(sensorOptionText(sensor("a", 3, { ability: 0, tool_type: 1, serial: "0A1B2C3D" }), "en")).toBe(
      "RQLA / Spec not set / 169552957",
    );
    expect(sensorOptionText(sensor("a", 3, { ability: 12.5, model: " RVQ " }), "zh-TW")).toBe("RVQ / 12.50 Nm / 169552957");
  });
});

describe("the summary card", () => {
  it("shows the four items of the sensor, the given battery over the stored one", () => {
    const html = renderToStaticMarkup(<SensorToolSummary sensor={sensor("a", 3, { tool_type: 1 })} batteryPercent={55} />);
    expect(html).toContain('class="sensor-tool-summary sensor-tool-summary-full" aria-label="扭矩感測器資訊"');
    expect(html).toContain("<span>Model</span><strong>RQLA</strong>");
    expect(html).toContain("<span>Spec</span><strong>200 Nm</strong>");
    expect(html).toContain("<span>Serial</span><strong>169552957</strong>");
    expect(html).toContain("<span>Battery</span><strong>55%</strong>");
  });

  it("a given null battery shows --, an absent one the stored level; the header variant may leave it out", () => {
    expect(renderToStaticMarkup(<SensorToolSummary sensor={sensor("a", 3)} batteryPercent={null} />)).toContain(
      "<span>Battery</span><strong>--</strong>",
    );
    expect(renderToStaticMarkup(<SensorToolSummary sensor={sensor("a", 3)} />)).toContain("<strong>80%</strong>");
    const header = renderToStaticMarkup(<SensorToolSummary sensor={null} variant="header" showBattery={false} ariaLabel="x" />);
    expect(header).toContain('class="hmi-work-header-summary sensor-tool-summary-header" aria-label="x"');
    expect(header).not.toContain("Battery");
    expect(header.match(/<strong>--<\/strong>/g)).toHaveLength(3);
  });

  it("the sensor shown: the one asked for (none when unknown), else the first", () => {
    const list = [sensor("a", 3), sensor("b", 9)];
    expect(shownSensor(list, undefined)?.id).toBe("a");
    expect(shownSensor(list, "b")?.id).toBe("b");
    expect(shownSensor(list, "zz")).toBeNull();
    expect(shownSensor([], undefined)).toBeNull();
  });
});

describe("battery hysteresis", () => {
  it.each([
    [50, 55, 50],
    [50, 60, 60],
    [50, 41, 50],
    [50, 40, 40],
    [null, 55, 55],
    [50, 120, 50],
    [50, -1, 50],
    [50, Number.NaN, 50],
    [null, Number.POSITIVE_INFINITY, null],
    [50, null, 50],
  ])("(%j, %j) gives %j", (previous, next, shown) => {
    expect(stableBatteryPercent(previous, next)).toBe(shown);
  });

  it("the hook shows 50, 55, 61 as 50, 50, 61 and empties with its value", async () => {
    const hook = await renderHook((value: number | null) => useBatteryHysteresis(value), 50 as number | null, {
      strict: true,
    });
    const shown = [hook.result];
    await hook.rerender(55);
    shown.push(hook.result);
    await hook.rerender(61);
    shown.push(hook.result);
    await hook.rerender(null);
    shown.push(hook.result);
    await hook.rerender(64);
    shown.push(hook.result);
    expect(shown).toEqual([50, 50, 61, null, 64]);
    await hook.unmount();
  });
});

describe("loading the sensor list", () => {
  const sensorLoads = () => calls.filter((call) => call.name === "list_sensors" || call.name === "read_work_runtime");
  const announce = () => {
    for (const entry of listeners.filter((listener) => listener.event === "kestrane://sensors-updated")) {
      entry.handler({ event: entry.event, id: 1, payload: null });
    }
  };

  it("starts from the cache of its own session and stores only unscoped answers", async () => {
    writeCachedSensors("t1", [sensor("cached", 4)]);
    const start: SensorListOptions = { sessionToken: "t1" };
    const hook = await renderHook((options: SensorListOptions) => useSensorList(options), start);
    expect(hook.result.map((s) => s.id)).toEqual(["cached"]);
    await hook.act(() => sensorLoads()[0].answer.resolve([sensor("fresh", 5)]));
    expect(hook.result.map((s) => s.id)).toEqual(["fresh"]);
    expect(readCachedSensors("t1").map((s) => s.id)).toEqual(["fresh"]);
    expect(readCachedSensors("other")).toEqual([]);

    await hook.rerender({ sessionToken: "t1", workScope: { mode: "torque_wrench" } });
    expect(sensorLoads()[1].args).toMatchObject({ mode: "torque_wrench", read: "sensors", combinationId: null });
    await hook.act(() => sensorLoads()[1].answer.resolve(null));
    expect(hook.result).toEqual([]);
    expect(readCachedSensors("t1").map((s) => s.id)).toEqual(["fresh"]);
    await hook.unmount();
  });

  it("two quick scope changes show only the second answer", async () => {
    const hook = await renderHook((options: SensorListOptions) => useSensorList(options), {
      sessionToken: "t2",
      workScope: { mode: "batch_job", combinationId: "c1" },
    });
    await hook.rerender({ sessionToken: "t2", workScope: { mode: "batch_job", combinationId: "c2" } });
    const [first, second] = sensorLoads();
    await hook.act(() => second.answer.resolve([sensor("second", 7)]));
    await hook.act(() => first.answer.resolve([sensor("first", 6)]));
    expect(hook.result.map((s) => s.id)).toEqual(["second"]);
    await hook.unmount();
  });

  it("a sensors-updated event while a load is pending starts a newer one and drops the older answer", async () => {
    const failures: unknown[] = [];
    const hook = await renderHook((options: SensorListOptions) => useSensorList(options), {
      sessionToken: "t3",
      onFailure: (failure) => failures.push(failure),
    });
    await hook.act(announce);
    expect(sensorLoads()).toHaveLength(2);
    await hook.act(() => sensorLoads()[1].answer.resolve([sensor("newer", 8)]));
    await hook.act(() => sensorLoads()[0].answer.reject({ code: "device_unavailable", message: "x", retryable: true }));
    expect(hook.result.map((s) => s.id)).toEqual(["newer"]);
    expect(failures).toEqual([]);

    await hook.act(announce);
    await hook.act(() => sensorLoads()[2].answer.reject(new Error("gone")));
    expect(failures).toHaveLength(1);
    expect(hook.result.map((s) => s.id)).toEqual(["newer"]);
    await hook.unmount();
    expect(listeners).toEqual([]);
  });

  it("without a failure handler a failed load empties the list; an answer after leaving is dropped", async () => {
    writeCachedSensors("t4", [sensor("cached", 4)]);
    const hook = await renderHook((options: SensorListOptions) => useSensorList(options), { sessionToken: "t4" });
    await hook.act(() => sensorLoads()[0].answer.reject(new Error("down")));
    expect(hook.result).toEqual([]);
    await hook.act(announce);
    await hook.unmount();
    await sensorLoads()[1].answer.resolve([sensor("late", 9)]);
    expect(readCachedSensors("t4").map((s) => s.id)).toEqual(["cached"]);
  });
});
