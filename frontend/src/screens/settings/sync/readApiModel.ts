// What the read-only API tab shows besides its form: the status record the back end answers, the fixed
// documentation (endpoints, data fields, the request and answer example in the display unit) and the names that
// stay the same in every language.

import { fromNewtonMetres } from "../../../shell/units";

export interface ReadApiInterface {
  name: string;
  ip: string;
}

export interface ReadApiStatus {
  settings: { enabled: boolean; bindIp: string; port: number; unit: string };
  running: boolean;
  baseUrl: string | null;
  lastError: string | null;
  interfaces: ReadApiInterface[];
  interfaceError: string | null;
}

// Technical names shown as they are in every language: HTTP method, formats and the base URL's label.
export const LITERAL = {
  baseUrl: "Base URL",
  method: "GET",
  curl: "cURL",
  json: "JSON",
  placeholderBase: "http://{host}:{port}",
} as const;

export const ENDPOINT_PATHS = ["/api/v1/torque", "/api/v1/torque/{sensorId}", "/api/v1/health"] as const;

// The unit column of a data field: a fixed mark, or the label of the display unit.
export type FieldUnit = "none" | "torque" | "degree" | "qc";

export const DATA_FIELDS: ReadonlyArray<{ name: string; unit: FieldUnit }> = [
  { name: "time", unit: "none" },
  { name: "currentTorque", unit: "torque" },
  { name: "targetTorque", unit: "torque" },
  { name: "finalTorque", unit: "torque" },
  { name: "targetAngle", unit: "degree" },
  { name: "finalAngle", unit: "degree" },
  { name: "qcResult", unit: "qc" },
  { name: "workpieceNumber", unit: "none" },
  { name: "sensorModel", unit: "none" },
  { name: "sensorSpecification", unit: "torque" },
  { name: "sensorSerial", unit: "none" },
];

export function fieldUnitText(unit: FieldUnit, unitLabel: string): string {
  switch (unit) {
    case "torque":
      return unitLabel;
    case "degree":
      return "°";
    case "qc":
      return "OK / NOK";
    default:
      return "—";
  }
}

// Ten significant digits, rounded to nearest; trailing zeros go, as JSON writes numbers.
export function significant(value: number): number {
  return Number(value.toPrecision(10));
}

function torqueIn(newtonMetres: number, unit: string): number {
  return significant(fromNewtonMetres(newtonMetres, unit));
}

// The example answer of "/api/v1/torque" as the server writes it for the display unit.
export function exampleAnswer(unit: string): string {
  const answer = {
    unit,
    serverTime: "2026-10-29T12:00:00.000Z",
    devices: [
      {
        sensorId: "20261029",
        time: "2026-10-29T11:59:59.900Z",
        currentTorque: torqueIn(9.7, unit),
        targetTorque: torqueIn(10, unit),
        finalTorque: torqueIn(10.1, unit),
        targetAngle: 90,
        finalAngle: 91.5,
        qcResult: "OK",
        workpieceNumber: "PART-01",
        sensorModel: "RQLA",
        sensorSpecification: torqueIn(100, unit),
        sensorSerial: "20261029",
        resultTime: "2026-10-29T11:59:58.000Z",
        fresh: true,
        seq: 42,
      },
    ],
  };
  return JSON.stringify(answer, null, 2);
}

export function curlText(baseUrl: string | null): string {
  return `curl ${baseUrl ?? LITERAL.placeholderBase}${ENDPOINT_PATHS[0]}`;
}

// The base URL the tab shows and copies: only a running server has one.
export function shownBaseUrl(status: ReadApiStatus | null): string | null {
  return status?.running && status.baseUrl ? status.baseUrl : null;
}

export function identityOf(sessionToken: string, permission: string): string {
  return `${sessionToken}:${permission}`;
}

const isText = (value: unknown): value is string => typeof value === "string";
const isTextOrNull = (value: unknown): value is string | null => value === null || isText(value);

// Reads an answer of `get_read_api_status` or `save_read_api_settings`; anything else counts as a failure.
export function readApiStatusOf(value: unknown): ReadApiStatus {
  const record = (value ?? {}) as Record<string, unknown>;
  const settings = (record.settings ?? {}) as Record<string, unknown>;
  const interfaces = Array.isArray(record.interfaces) ? (record.interfaces as unknown[]) : null;
  const wellFormed =
    typeof settings.enabled === "boolean" &&
    isText(settings.bindIp) &&
    Number.isInteger(settings.port) &&
    isText(settings.unit) &&
    typeof record.running === "boolean" &&
    isTextOrNull(record.baseUrl) &&
    isTextOrNull(record.lastError) &&
    isTextOrNull(record.interfaceError) &&
    interfaces !== null &&
    interfaces.every((entry) => {
      const one = (entry ?? {}) as Record<string, unknown>;
      return isText(one.name) && isText(one.ip);
    });
  if (!wellFormed) throw new TypeError("malformed read API status");
  return {
    settings: {
      enabled: settings.enabled as boolean,
      bindIp: settings.bindIp as string,
      port: settings.port as number,
      unit: settings.unit as string,
    },
    running: record.running as boolean,
    baseUrl: record.baseUrl as string | null,
    lastError: record.lastError as string | null,
    interfaces: (interfaces as ReadApiInterface[]).map(({ name, ip }) => ({ name, ip })),
    interfaceError: record.interfaceError as string | null,
  };
}

// The port as typed, when it is a whole number from 1 to 65535.
export function portOf(text: string): number | null {
  const trimmed = text.trim();
  if (trimmed === "") return null;
  const port = Number(trimmed);
  return Number.isInteger(port) && port >= 1 && port <= 65535 ? port : null;
}
