// How a paired sensor's model and serial are labelled wherever the operator meets them.

import { sensorDisplayName } from "../../branding/brands";

// A sensor as the back end lists it. A tool type is missing only in rows read by other ways than the sensor list.
export interface Sensor {
  id: string;
  channel: number;
  model: string;
  serial: string;
  // The rated capacity in newton metres.
  ability: number;
  tool_type: number | null;
  last_battery_percent: number | null;
}

const TOOL_TYPE_MODELS: Readonly<Record<number, string>> = { 1: "RQLA", 11: "RQLB" };

// The model code a tool type stands for, else the reported model trimmed ("--" when there is none), then the
// running edition's name for it.
export function sensor_display_model(model: string | null | undefined, toolType: number | null | undefined): string {
  const byType = typeof toolType === "number" && Object.hasOwn(TOOL_TYPE_MODELS, toolType) ? TOOL_TYPE_MODELS[toolType] : undefined;
  const text = byType ?? (typeof model === "string" ? model.trim() : "");
  return sensorDisplayName(text === "" ? "--" : text);
}

const DECIMAL = /^[0-9]+$/;
const EIGHT_HEX = /^[0-9A-Fa-f]{8}$/;

// The serial as the operator knows it: an RQL ID written as eight hexadecimal digits is shown in decimal. A decimal
// serial stays as it is, except eight digits with a leading 0, which can only be the hexadecimal form.
export function sensor_display_serial(serial: string | null | undefined): string {
  if (typeof serial !== "string" || serial === "") return "--";
  if (DECIMAL.test(serial) && !(serial.length === 8 && serial.startsWith("0"))) return serial;
  if (EIGHT_HEX.test(serial)) return String(Number.parseInt(serial, 16));
  return serial;
}

// "CH 07 / RQLA / 169552957": a saved sensor's one-line label.
export function sensorChannelLabel(sensor: Sensor): string {
  return `CH ${twoDigitChannel(sensor.channel)} / ${sensor_display_model(sensor.model, sensor.tool_type)} / ${sensor_display_serial(sensor.serial)}`;
}

export function twoDigitChannel(channel: number): string {
  return String(channel).padStart(2, "0");
}
