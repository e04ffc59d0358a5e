// The texts of the register map page: its own table of keys (column headings, platform notes and value
// descriptions), the cells of the decoded and the plain view, the example box's lines and the rows both exports
// write. Everything here is computed from the rows and the language.

import { BACK_END_LANGUAGE, REFERENCE_LANGUAGE, TEXT_TABLES, fillText, translate, type LanguageCode } from "../../../i18n";
import { PLC_APPLY_MARKER } from "../../../shell/generated/backendTables";
import {
  DESCRIBED_TAGS,
  REGISTER_DESCRIPTION,
  areaStart,
  exampleRawValue,
  firstAddress,
  isWritable,
  type ExampleTag,
  type RegisterEntry,
  type RegisterMapRow,
} from "./registerMapDescription";

// The decoded table's columns with the keys of their headings, in order.
export const DECODED_COLUMNS = [
  ["address", "modbus.map.address"],
  ["name", "modbus.map.name"],
  ["format", "modbus.map.dataType"],
  ["registers", "modbus.map.regCount"],
  ["scale", "modbus.map.scale"],
  ["functions", "modbus.map.access"],
  ["description", "modbus.map.decode"],
] as const;

export const PLATFORM_NOTE_KEYS = [
  "modbus.map.difference.D1",
  "modbus.map.difference.D2",
  "modbus.map.difference.D3",
  "modbus.map.difference.D4",
] as const;

// The page's own keys: the headings it writes (shown and exported), the platform notes and one value description
// per distinct description key.
export const PAGE_TEXT_KEYS: readonly string[] = [
  "modbus.map.address",
  "modbus.map.dataType",
  "modbus.map.regCount",
  "modbus.map.scale",
  "modbus.map.decode",
  "modbus.map.registerType",
  "modbus.map.displayAddress",
  "modbus.map.platformNotes",
  "modbus.map.platformScope",
  ...PLATFORM_NOTE_KEYS,
  ...new Set(REGISTER_DESCRIPTION.map((entry) => entry.descriptionKey)),
];

export const NO_SCALE = "—";
const NO_NOTE = "-";

// The apply marker as the description of the apply register writes it.
export function applyMarkerHex(): string {
  return `0x${PLC_APPLY_MARKER.toString(16).toUpperCase().padStart(4, "0")}`;
}

export function hex4(value: number): string {
  return `0x${(value & 0xffff).toString(16).toUpperCase().padStart(4, "0")}`;
}

export function tagLabel(tag: string, language: LanguageCode): string | null {
  const key = `modbus.tag.${tag}`;
  return Object.hasOwn(TEXT_TABLES[REFERENCE_LANGUAGE] ?? {}, key) ? translate(key, language) : null;
}

export function accessText(entry: RegisterEntry, language: LanguageCode): string {
  const access = translate(isWritable(entry) ? "modbus.access.readWrite" : "modbus.access.readOnly", language);
  return `${access} (${entry.functions})`;
}

// The note of a described tag, the apply marker filled in.
export function tagNote(tag: string, language: LanguageCode): string {
  return fillText(translate(`modbus.note.${tag}`, language), { marker: applyMarkerHex() });
}

export function descriptionText(entry: RegisterEntry, language: LanguageCode): string {
  return fillText(translate(entry.descriptionKey, language), { marker: applyMarkerHex() });
}

// The seven cells of an entry as the decoded table shows them.
export function decodedCells(entry: RegisterEntry, language: LanguageCode): string[] {
  return [
    entry.address,
    `${tagLabel(entry.name, language) ?? entry.name} (${entry.name})`,
    entry.format,
    String(entry.registers),
    entry.scale === null ? NO_SCALE : String(entry.scale),
    accessText(entry, language),
    descriptionText(entry, language),
  ];
}

export function decodedHeadings(language: LanguageCode): string[] {
  return DECODED_COLUMNS.map(([, key]) => translate(key, language));
}

// The note of a row in the plain view: the back end's own words for a reader of its language, otherwise the note
// text of a described tag, or a dash.
export function plainNote(row: RegisterMapRow, language: LanguageCode): string {
  if (language === BACK_END_LANGUAGE) return row.notes;
  return DESCRIBED_TAGS.has(row.tag) ? tagNote(row.tag, language) : NO_NOTE;
}

export function plainHeadings(kind: "input" | "holding", language: LanguageCode): string[] {
  const display = kind === "input" ? "3xxxx" : "4xxxx";
  return [
    translate("modbus.map.tag", language),
    display,
    "0-based",
    translate("modbus.map.regCount", language),
    translate("modbus.map.dataType", language),
    translate("modbus.map.decode", language),
  ];
}

export function platformLines(language: LanguageCode): { heading: string; scope: string; notes: string[] } {
  return {
    heading: translate("modbus.map.platformNotes", language),
    scope: translate("modbus.map.platformScope", language),
    notes: PLATFORM_NOTE_KEYS.map((key) => translate(key, language)),
  };
}

// The rows both exports write: the decoded table with the platform notes, or the plain rows.
export function exportRows(rows: readonly RegisterMapRow[], decoded: boolean, language: LanguageCode): string[][] {
  if (decoded) {
    const platform = platformLines(language);
    return [
      decodedHeadings(language),
      ...REGISTER_DESCRIPTION.map((entry) => decodedCells(entry, language)),
      [],
      [platform.heading],
      [platform.scope],
      ...platform.notes.map((note) => [note]),
    ];
  }
  return [
    [
      translate("modbus.map.registerType", language),
      translate("modbus.map.tag", language),
      translate("modbus.map.displayAddress", language),
      "0-based",
      translate("modbus.map.regCount", language),
      translate("modbus.map.dataType", language),
      translate("modbus.map.decode", language),
    ],
    ...rows.map((row) => [
      row.kind,
      row.tag,
      String(row.display_address),
      String(row.zero_based_address),
      String(row.count),
      row.value_type,
      plainNote(row, language),
    ]),
  ];
}

export interface ExampleLines {
  tag: ExampleTag;
  address: string;
  offset: string;
  words: string;
  value: string;
  note: string;
  writable: boolean;
}

// The example box's worked lines for one tag.
export function exampleLines(tag: ExampleTag, language: LanguageCode): ExampleLines {
  const entry = REGISTER_DESCRIPTION.find((candidate) => candidate.name === tag);
  if (!entry) throw new Error(`The register description has no entry ${tag}`);
  const first = firstAddress(entry);
  const start = areaStart(entry);
  const raw = exampleRawValue(tag);
  const scale = entry.scale ?? 1;
  const writable = isWritable(entry);
  const scaled = String(raw / scale);
  return {
    tag,
    address: `${entry.address} · ${accessText(entry, language)}`,
    offset: `${first} - ${start} = ${first - start} (${hex4(first - start)})`,
    words: `${hex4(Math.floor(raw / 0x10000))} ${hex4(raw)} → ${raw}`,
    value: writable ? `${scaled} × ${scale} = ${raw}` : `${raw} / ${scale} = ${scaled}`,
    note: tagNote(tag, language),
    writable,
  };
}
