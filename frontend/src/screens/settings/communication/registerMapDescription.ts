// What the page knows of the binary register layout "plc_binary_v2": one entry per register field, in register
// order, with its scale, function codes and the key of its value description. The rows the back end lists are
// matched against it; only an exact match is shown decoded.

export type RegisterFormat = "UINT16" | "UINT32" | "UINT64" | "INT32" | "BITFIELD";
export type RegisterFunctions = "FC04" | "FC03" | "FC03 / FC16";

export interface RegisterMapRow {
  kind: string;
  tag: string;
  display_address: number;
  zero_based_address: number;
  count: number;
  value_type: string;
  notes: string;
}

export interface RegisterEntry {
  // The first display address, or the first and the last joined by an en dash.
  address: string;
  name: string;
  format: RegisterFormat;
  registers: number;
  scale: number | null;
  functions: RegisterFunctions;
  descriptionKey: string;
}

export const INPUT_BASE = 30001;
export const HOLDING_BASE = 40001;

type Field = [first: number, tag: string, format: RegisterFormat, registers: number, scale: 1 | 1000 | null];

// Input registers (FC04), then holding registers.
const INPUT: readonly Field[] = [
  [30001, "Protocol.Magic", "UINT16", 1, 1],
  [30002, "Protocol.VersionMajor", "UINT16", 1, 1],
  [30003, "Protocol.VersionMinor", "UINT16", 1, 1],
  [30004, "Protocol.Capabilities", "BITFIELD", 1, null],
  [30005, "Protocol.TorqueScale", "UINT16", 1, 1],
  [30006, "Protocol.AngleScale", "UINT16", 1, 1],
  [30007, "Protocol.BootId", "UINT32", 2, 1],
  [30009, "Data.Sequence", "UINT32", 2, 1],
  [30011, "Result.Sequence", "UINT32", 2, 1],
  [30013, "Data.Validity", "BITFIELD", 1, null],
  [30014, "Controller.Status", "BITFIELD", 1, null],
  [30015, "Mode.Live", "UINT16", 1, null],
  [30016, "Mode.Result", "UINT16", 1, null],
  [30017, "Unit.Live", "UINT16", 1, null],
  [30018, "Unit.Result", "UINT16", 1, null],
  [30019, "Batch.PsetId", "UINT16", 1, 1],
  [30020, "Batch.ActiveStep", "UINT16", 1, 1],
  [30021, "Result.QC", "UINT16", 1, null],
  [30022, "Result.DetailFlags", "BITFIELD", 1, null],
  [30023, "Tool.ErrorFlags", "BITFIELD", 1, null],
  [30024, "Sensor.BatteryPercent", "UINT16", 1, 1],
  [30025, "Sensor.ModelCode", "UINT16", 1, null],
  [30026, "Sensor.State", "BITFIELD", 1, null],
  [30027, "Sensor.Serial", "UINT32", 2, 1],
  [30029, "Sensor.CapacityNm", "INT32", 2, 1000],
  [30031, "Torque.Live", "INT32", 2, 1000],
  [30033, "Angle.Live", "INT32", 2, 1000],
  [30035, "Torque.Final", "INT32", 2, 1000],
  [30037, "Angle.Final", "INT32", 2, 1000],
  [30039, "Torque.Target", "INT32", 2, 1000],
  [30041, "Angle.Target", "INT32", 2, 1000],
  [30043, "Torque.Lower", "INT32", 2, 1000],
  [30045, "Torque.Upper", "INT32", 2, 1000],
  [30047, "Angle.Lower", "INT32", 2, 1000],
  [30049, "Angle.Upper", "INT32", 2, 1000],
  [30051, "Batch.CompletedOk", "UINT32", 2, 1],
  [30053, "Batch.Size", "UINT32", 2, 1],
  [30055, "Pulse.Count", "UINT32", 2, 1],
  [30057, "Result.TimestampMs", "UINT64", 4, 1],
  [30061, "Sensor.AgeMs", "UINT32", 2, 1],
  [30063, "Result.AgeMs", "UINT32", 2, 1],
];

// The functions of each holding field: the command block is written, the version and the reply only read.
const HOLDING: ReadonlyArray<[...Field, writable: boolean]> = [
  [40001, "Command.Version", "UINT16", 1, 1, false],
  [40002, "Command.Code", "UINT16", 1, null, true],
  [40003, "Command.Sequence", "UINT32", 2, 1, true],
  [40005, "Command.RevisionOrBootId", "UINT32", 2, 1, true],
  [40007, "Command.PsetId", "UINT16", 1, 1, true],
  [40008, "Command.Mode", "UINT16", 1, null, true],
  [40009, "Command.Unit", "UINT16", 1, null, true],
  [40010, "Command.Condition", "UINT16", 1, null, true],
  [40011, "Command.TargetTorque", "INT32", 2, 1000, true],
  [40013, "Command.TargetAngle", "INT32", 2, 1000, true],
  [40015, "Command.StartTorque", "INT32", 2, 1000, true],
  [40017, "Command.Tolerance", "INT32", 2, 1000, true],
  [40019, "Command.AngleTolerance", "INT32", 2, 1000, true],
  [40021, "Command.Apply", "UINT16", 1, 1, true],
  [40022, "Reply.Sequence", "UINT32", 2, 1, false],
  [40024, "Reply.Status", "UINT16", 1, null, false],
  [40025, "Reply.Error", "UINT16", 1, null, false],
  [40026, "Reply.Revision", "UINT32", 2, 1, false],
];

// The revision field carries a boot id for some commands, but its description is that of the expected revision.
const DESCRIPTION_TAG: Readonly<Record<string, string>> = { "Command.RevisionOrBootId": "Command.ExpectedRevision" };

function entry([first, name, format, registers, scale]: Field, functions: RegisterFunctions): RegisterEntry {
  const address = registers === 1 ? String(first) : `${first}–${first + registers - 1}`;
  const descriptionKey = `modbus.map.value.${DESCRIPTION_TAG[name] ?? name}`;
  return { address, name, format, registers, scale, functions, descriptionKey };
}

export const REGISTER_DESCRIPTION: readonly RegisterEntry[] = [
  ...INPUT.map((field) => entry(field, "FC04")),
  ...HOLDING.map(([first, name, format, registers, scale, writable]) =>
    entry([first, name, format, registers, scale], writable ? "FC03 / FC16" : "FC03"),
  ),
];

export function firstAddress(entry: RegisterEntry): number {
  return Number.parseInt(entry.address, 10);
}

export function isHolding(entry: RegisterEntry): boolean {
  return firstAddress(entry) >= HOLDING_BASE;
}

export function areaStart(entry: RegisterEntry): number {
  return isHolding(entry) ? HOLDING_BASE : INPUT_BASE;
}

export function isWritable(entry: RegisterEntry): boolean {
  return entry.functions.includes("FC16");
}

// Whether the rows are exactly those the description expects: as many, and each equal to its entry in kind, tag,
// display and zero-based address, register count and value type.
export function rowsMatchDescription(rows: readonly RegisterMapRow[]): boolean {
  if (rows.length !== REGISTER_DESCRIPTION.length) return false;
  return REGISTER_DESCRIPTION.every((entry, index) => {
    const row = rows[index];
    const first = firstAddress(entry);
    return (
      row.kind === (isHolding(entry) ? "holding" : "input") &&
      row.tag === entry.name &&
      row.display_address === first &&
      row.zero_based_address === first - areaStart(entry) &&
      row.count === entry.registers &&
      row.value_type === entry.format
    );
  });
}

export const DESCRIBED_TAGS: ReadonlySet<string> = new Set(REGISTER_DESCRIPTION.map((entry) => entry.name));

// The tags the example box offers, the first being the one it starts with; and the raw value it works through.
export const EXAMPLE_TAGS = ["Torque.Live", "Angle.Live", "Command.TargetTorque"] as const;
export type ExampleTag = (typeof EXAMPLE_TAGS)[number];

export function exampleRawValue(tag: ExampleTag): number {
  return tag === "Angle.Live" ? 90500 : 2000;
}
