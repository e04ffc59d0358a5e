// The register map's two downloads, made in the page: a CSV text and a workbook of one sheet written as a minimal
// SpreadsheetML package in a stored ZIP.

import { quoteCsvCell } from "../../records/recordsExport";
import { storedZip } from "./storedZip";

export const CSV_FILE_NAME = "modbus-register-map.csv";
export const XLSX_FILE_NAME = "modbus-register-map.xlsx";
export const CSV_TYPE = "text/csv;charset=utf-8";
export const XLSX_TYPE = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// Quoted cells, "," between them, CR LF between rows and none after the last, behind the byte order mark. The
// cells are written as they are shown: no formula guard changes them.
export function registerMapCsv(rows: readonly (readonly string[])[]): string {
  return `\uFEFF${rows.map((row) => row.map(quoteCsvCell).join(",")).join("\r\n")}`;
}

const XML_SPECIAL = /[&<>"]/;

export function xmlText(text: string): string {
  return XML_SPECIAL.test(text) ? text.replace(/[&<>"]/g, (character) => XML_ENTITIES[character]) : text;
}

const XML_ENTITIES: Readonly<Record<string, string>> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" };

// One letter per column: the sheet has at most 26.
export function cellReference(column: number, row: number): string {
  if (!Number.isInteger(column) || column < 0 || column > 25) {
    throw new Error(`The workbook writes at most 26 columns; column ${column + 1} was asked for`);
  }
  return `${String.fromCharCode(65 + column)}${row + 1}`;
}

const XML_HEAD = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n';
const MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const PACKAGE_REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships";

const COLUMN_LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// A text that starts or ends with white space keeps it only when it says so.
function keepsSpace(text: string): boolean {
  return text !== "" && (isSpace(text.charCodeAt(0)) || isSpace(text.charCodeAt(text.length - 1)));
}

// The white space of JavaScript's \s that a cell text may start or end with.
function isSpace(code: number): boolean {
  if (code <= 0x20) return code === 0x20 || (code >= 0x09 && code <= 0x0d);
  return code === 0xa0 || code === 0x1680 || (code >= 0x2000 && code <= 0x200a) ||
    code === 0x2028 || code === 0x2029 || code === 0x202f || code === 0x205f || code === 0x3000 || code === 0xfeff;
}

function sheetXml(rows: readonly (readonly string[])[]): string {
  let xml = `${XML_HEAD}<worksheet xmlns="${MAIN_NS}"><sheetData>`;
  for (let rowIndex = 0; rowIndex < rows.length; rowIndex += 1) {
    const row = rows[rowIndex];
    if (row.length === 0) continue;
    // A 27th column has no letter: cellReference refuses it.
    if (row.length > COLUMN_LETTERS.length) cellReference(row.length - 1, rowIndex);
    const number = rowIndex + 1;
    xml += `<row r="${number}">`;
    for (let column = 0; column < row.length; column += 1) {
      const text = row[column];
      const open = keepsSpace(text) ? '<t xml:space="preserve">' : "<t>";
      xml += `<c r="${COLUMN_LETTERS[column]}${number}" t="inlineStr"><is>${open}${xmlText(text)}</t></is></c>`;
    }
    xml += "</row>";
  }
  return `${xml}</sheetData></worksheet>`;
}

// The five parts in package order.
export function workbookParts(sheetName: string, rows: readonly (readonly string[])[]): Array<[name: string, xml: string]> {
  return [
    [
      "[Content_Types].xml",
      `${XML_HEAD}<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">` +
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
        '<Default Extension="xml" ContentType="application/xml"/>' +
        '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>' +
        '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>' +
        "</Types>",
    ],
    [
      "_rels/.rels",
      `${XML_HEAD}<Relationships xmlns="${PACKAGE_REL_NS}">` +
        `<Relationship Id="rId1" Type="${REL_NS}/officeDocument" Target="xl/workbook.xml"/></Relationships>`,
    ],
    [
      "xl/workbook.xml",
      `${XML_HEAD}<workbook xmlns="${MAIN_NS}" xmlns:r="${REL_NS}"><sheets>` +
        `<sheet name="${xmlText(sheetName)}" sheetId="1" r:id="rId1"/></sheets></workbook>`,
    ],
    [
      "xl/_rels/workbook.xml.rels",
      `${XML_HEAD}<Relationships xmlns="${PACKAGE_REL_NS}">` +
        `<Relationship Id="rId1" Type="${REL_NS}/worksheet" Target="worksheets/sheet1.xml"/></Relationships>`,
    ],
    ["xl/worksheets/sheet1.xml", sheetXml(rows)],
  ];
}

export function registerMapWorkbook(sheetName: string, rows: readonly (readonly string[])[]): Uint8Array<ArrayBuffer> {
  return storedZip(workbookParts(sheetName, rows).map(([name, xml]) => ({ name, data: xml }))).bytes;
}

// Offers `bytes` as a download named `name`, through the browser's own download of a link to a blob.
export function offerDownload(bytes: BlobPart, name: string, type: string): void {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.style.display = "none";
  document.body.append(link);
  try {
    link.click();
  } finally {
    link.remove();
    // The download has taken its own reference by the time the click returns; a moment later the URL can go.
    window.setTimeout(() => URL.revokeObjectURL(url), 60_000);
  }
}
