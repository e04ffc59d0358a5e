// The register map page: the rows the communication page loaded, decoded against the page's own description of
// the binary layout when they match it exactly, else shown as they are; the worked example, the platform notes
// and the CSV and Excel exports.

import { useMemo, useState } from "react";
import { translate, type LanguageCode } from "../../../i18n";
import { EXAMPLE_TAGS, REGISTER_DESCRIPTION, isHolding, rowsMatchDescription, type ExampleTag, type RegisterMapRow } from "./registerMapDescription";
import {
  CSV_FILE_NAME,
  CSV_TYPE,
  XLSX_FILE_NAME,
  XLSX_TYPE,
  offerDownload,
  registerMapCsv,
  registerMapWorkbook,
} from "./registerMapExport";
import {
  decodedCells,
  decodedHeadings,
  exampleLines,
  exportRows,
  plainHeadings,
  plainNote,
  platformLines,
  tagLabel,
} from "./registerMapTexts";
import "./registerMap.css";

export interface RegisterMapPageProps {
  // The rows of `list_modbus_register_map` as the communication page holds them; empty when they failed to load.
  rows: readonly RegisterMapRow[];
  language: LanguageCode;
}

export function RegisterMapPage({ rows, language }: RegisterMapPageProps) {
  const decoded = useMemo(() => rowsMatchDescription(rows), [rows]);
  const exportCsv = () => {
    offerDownload(registerMapCsv(exportRows(rows, decoded, language)), CSV_FILE_NAME, CSV_TYPE);
  };
  const exportExcel = () => {
    const sheet = translate("communication.mapWorksheet", language);
    offerDownload(registerMapWorkbook(sheet, exportRows(rows, decoded, language)), XLSX_FILE_NAME, XLSX_TYPE);
  };
  return (
    <section className="register-map" data-view={decoded ? "decoded" : "plain"}>
      <div className="register-map-head">
        <h3>
          <span>04 </span>
          {translate("modbus.section.registerMap", language)}
        </h3>
        <div className="register-map-exports">
          <button type="button" onClick={exportCsv}>
            {translate("modbus.btn.exportCsv", language)}
          </button>
          <button type="button" onClick={exportExcel}>
            {translate("modbus.btn.exportExcel", language)}
          </button>
        </div>
      </div>
      {decoded ? <DecodedView language={language} /> : <PlainView rows={rows} language={language} />}
    </section>
  );
}

function DecodedView({ language }: { language: LanguageCode }) {
  const headings = decodedHeadings(language);
  const platform = platformLines(language);
  const groups: Array<[key: string, holding: boolean]> = [
    ["modbus.group.input", false],
    ["modbus.group.holding", true],
  ];
  return (
    <>
      <ExampleBox language={language} />
      <div className="register-map-scroll">
        <table className="register-map-table register-map-decoded">
          <thead>
            <tr>
              {headings.map((heading) => (
                <th key={heading} scope="col">
                  {heading}
                </th>
              ))}
            </tr>
          </thead>
          {groups.map(([key, holding]) => (
            <tbody key={key} data-group={holding ? "holding" : "input"}>
              <tr className="register-map-group">
                <th colSpan={headings.length} scope="rowgroup">
                  {translate(key, language)}
                </th>
              </tr>
              {REGISTER_DESCRIPTION.filter((entry) => isHolding(entry) === holding).map((entry) => (
                <tr key={entry.name} data-tag={entry.name}>
                  {decodedCells(entry, language).map((cell, column) => (
                    <td key={headings[column]} data-label={headings[column]}>
                      {cell}
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          ))}
        </table>
      </div>
      <section className="register-map-platform">
        <h4>{platform.heading}</h4>
        <p>{platform.scope}</p>
        <ul>
          {platform.notes.map((note) => (
            <li key={note}>{note}</li>
          ))}
        </ul>
      </section>
    </>
  );
}

function ExampleBox({ language }: { language: LanguageCode }) {
  const [tag, setTag] = useState<ExampleTag>(EXAMPLE_TAGS[0]);
  const lines = exampleLines(tag, language);
  const pairs: Array<[slot: string, key: string, value: string]> = [
    ["address", "modbus.example.address", lines.address],
    ["offset", "modbus.example.offset", lines.offset],
    ["words", "modbus.example.words", lines.words],
    ["value", "modbus.example.value", lines.value],
  ];
  return (
    <details className="register-map-example">
      <summary>{translate("modbus.example.title", language)}</summary>
      <p>{translate("modbus.example.simulated", language)}</p>
      <label>
        {translate("modbus.example.parameter", language)}{" "}
        <select value={tag} onChange={(event) => setTag(event.target.value as ExampleTag)}>
          {EXAMPLE_TAGS.map((option) => (
            <option key={option} value={option}>
              {tagLabel(option, language) ?? option}
            </option>
          ))}
        </select>
      </label>
      <code>{tag}</code>
      <dl>
        {pairs.map(([slot, key, value]) => (
          <div key={slot} style={{ display: "contents" }}>
            <dt>{translate(key, language)}</dt>
            <dd data-example={slot}>{value}</dd>
          </div>
        ))}
      </dl>
      <p>{lines.note}</p>
      <p>{translate("modbus.example.formula", language)}</p>
      {lines.writable ? <p>{translate("modbus.access.rules", language)}</p> : null}
    </details>
  );
}

function PlainView({ rows, language }: { rows: readonly RegisterMapRow[]; language: LanguageCode }) {
  const tables: Array<["input" | "holding", string]> = [
    ["input", "modbus.map.inputTitle"],
    ["holding", "modbus.map.holdingTitle"],
  ];
  return (
    <>
      {tables.map(([kind, titleKey]) => {
        const headings = plainHeadings(kind, language);
        const ofKind = rows.filter((row) => row.kind === kind);
        return (
          <section key={kind} data-kind={kind}>
            <h4>{translate(titleKey, language)}</h4>
            <div className="register-map-scroll">
              <table className="register-map-table">
                <thead>
                  <tr>
                    {headings.map((heading) => (
                      <th key={heading} scope="col">
                        {heading}
                      </th>
                    ))}
                  </tr>
                </thead>
                <tbody>
                  {rows.length === 0 ? (
                    <tr>
                      <td colSpan={headings.length}>{translate("communication.emptyMap", language)}</td>
                    </tr>
                  ) : (
                    ofKind.map((row) => <PlainRow key={`${row.zero_based_address}:${row.tag}`} row={row} language={language} />)
                  )}
                </tbody>
              </table>
            </div>
          </section>
        );
      })}
    </>
  );
}

function PlainRow({ row, language }: { row: RegisterMapRow; language: LanguageCode }) {
  const label = tagLabel(row.tag, language);
  return (
    <tr data-tag={row.tag}>
      <td>
        {label ?? row.tag}
        {label !== null && label !== row.tag ? <span className="register-map-tag"> ({row.tag})</span> : null}
      </td>
      <td>{row.display_address}</td>
      <td>{row.zero_based_address}</td>
      <td>{row.count}</td>
      <td>{row.value_type}</td>
      <td>{plainNote(row, language)}</td>
    </tr>
  );
}
