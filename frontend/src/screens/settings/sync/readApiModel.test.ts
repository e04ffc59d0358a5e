import { describe, expect, it } from "vitest";
import { curlText, exampleAnswer, portOf, readApiStatusOf, shownBaseUrl } from "./readApiModel";

// The four torque values of the example (9.7, 10, 10.1 and 100 N·m) in each unit an operator may choose, worked
// out by hand from the units' definitions to ten significant digits.
const EXAMPLE_TORQUES: ReadonlyArray<[unit: string, current: number, target: number, final: number, capacity: number]> = [
  ["Nm", 9.7, 10, 10.1, 100],
  ["Kgf-cm", 98.91247266, 101.9716213, 102.9913375, 1019.716213],
  ["Kgf-m", 0.9891247266, 1.019716213, 1.029913375, 10.19716213],
  ["Ozf-in", 1373.635747, 1416.119327, 1430.28052, 14161.19327],
  ["Lbf-in", 85.85223418, 88.50745791, 89.39253249, 885.0745791],
  ["Lbf-ft", 7.154352848, 7.375621493, 7.449377708, 73.75621493],
];

describe("the example answer", () => {
  it.each(EXAMPLE_TORQUES)("in %s gives the torques to ten significant digits, angles unchanged", (unit, current, target, final, capacity) => {
    const text = exampleAnswer(unit);
    const answer = JSON.parse(text);
    expect(answer.unit).toBe(unit);
    const [device] = answer.devices;
    expect([device.currentTorque, device.targetTorque, device.finalTorque, device.sensorSpecification]).toEqual([
      current,
      target,
      final,
      capacity,
    ]);
    expect([device.targetAngle, device.finalAngle]).toEqual([90, 91.5]);
    // Printed as the number itself: no float noise beyond the tenth digit.
    expect(text).toContain(`"targetTorque": ${target},`);
  });

  it("keeps the answer's key order and two-space indentation", () => {
    const text = exampleAnswer("Nm");
    expect(Object.keys(JSON.parse(text))).toEqual(["unit", "serverTime", "devices"]);
    expect(Object.keys(JSON.parse(text).devices[0])).toEqual([
      "sensorId",
      "time",
      "currentTorque",
      "targetTorque",
      "finalTorque",
      "targetAngle",
      "finalAngle",
      "qcResult",
      "workpieceNumber",
      "sensorModel",
      "sensorSpecification",
      "sensorSerial",
      "resultTime",
      "fresh",
      "seq",
    ]);
    expect(text.split("\n").slice(0, 3)).toEqual(['{', '  "unit": "Nm",', '  "serverTime": "2026-10-29T12:00:00.000Z",']);
  });
});

describe("the base URL and the cURL line", () => {
  const status = (running: boolean, baseUrl: string | null) =>
    readApiStatusOf({
      settings: { enabled: true, bindIp: "127.0.0.1", port: 8080, unit: "Nm" },
      running,
      baseUrl,
      lastError: null,
      interfaces: [],
      interfaceError: null,
    });

  it.each([
    [null, "curl http://{host}:{port}/api/v1/torque"],
    ["http://127.0.0.1:8080", "curl http://127.0.0.1:8080/api/v1/torque"],
  ])("with the base URL %s reads %s", (baseUrl, line) => {
    expect(curlText(baseUrl)).toBe(line);
  });

  it("is known only while the server runs", () => {
    expect(shownBaseUrl(null)).toBeNull();
    expect(shownBaseUrl(status(false, "http://127.0.0.1:8080"))).toBeNull();
    expect(shownBaseUrl(status(true, "http://127.0.0.1:8080"))).toBe("http://127.0.0.1:8080");
  });
});

describe("reading a status answer", () => {
  const good = {
    settings: { enabled: false, bindIp: "10.0.0.2", port: 9000, unit: "Lbf-ft" },
    running: false,
    baseUrl: null,
    lastError: "Read API listener failed: address in use",
    interfaces: [{ name: "eth0", ip: "10.0.0.2" }],
    interfaceError: null,
  };

  it("takes a well-formed answer as it is", () => {
    expect(readApiStatusOf(good)).toEqual(good);
  });

  it.each([
    ["no answer", null],
    ["port as text", { ...good, settings: { ...good.settings, port: "9000" } }],
    ["no running flag", { ...good, running: undefined }],
    ["interfaces not a list", { ...good, interfaces: null }],
    ["an interface without address", { ...good, interfaces: [{ name: "eth0" }] }],
    ["error as a number", { ...good, lastError: 5 }],
  ])("refuses %s", (_case, answer) => {
    expect(() => readApiStatusOf(answer)).toThrow(TypeError);
  });
});

describe("the port field", () => {
  it.each([
    ["8080", 8080],
    [" 1 ", 1],
    ["65535", 65535],
    ["0", null],
    ["65536", null],
    ["80.5", null],
    ["", null],
    ["abc", null],
    ["-1", null],
  ])("%j reads as %j", (text, port) => {
    expect(portOf(text)).toBe(port);
  });
});
