import { describe, expect, it } from "vitest";
import { cellReference, registerMapCsv, registerMapWorkbook, workbookParts, xmlText } from "./registerMapExport";
import { crc32, storedZip } from "./storedZip";

const bytes = (text: string) => new TextEncoder().encode(text);

describe("the CSV text", () => {
  const cases: Array<[cell: string, written: string]> = [
    ["plain", "plain"],
    ["a, b", '"a, b"'],
    ['say "hi"', '"say ""hi"""'],
    ["two\nlines", '"two\nlines"'],
    ["carriage\rreturn", '"carriage\rreturn"'],
    ["=1+2", "=1+2"],
    ["-5", "-5"],
    ["", ""],
    ["位址", "位址"],
  ];
  it.each(cases)("writes %j as %j, formulas unguarded", (cell, written) => {
    expect(registerMapCsv([[cell]])).toBe(`\uFEFF${written}`);
  });

  it("joins cells by commas and rows by CR LF, with none after the last and an empty row kept", () => {
    expect(registerMapCsv([["a", "b"], [], ["c"]])).toBe("\uFEFFa,b\r\n\r\nc");
  });
});

describe("CRC-32", () => {
  const vectors: Array<[input: string, crc: number]> = [
    ["", 0x00000000],
    ["a", 0xe8b7be43],
    ["abc", 0x352441c2],
    ["123456789", 0xcbf43926],
    ["The quick brown fox jumps over the lazy dog", 0x414fa339],
  ];
  it.each(vectors)("of %j is %d", (input, crc) => {
    expect(crc32(bytes(input))).toBe(crc);
  });

  it("covers every byte value, whatever the length's remainder of eight", () => {
    const all = Uint8Array.from({ length: 256 }, (_, index) => index);
    expect(crc32(all)).toBe(0x29058c73);
    // Against the plain one-byte-at-a-time definition, for lengths 0 to 40.
    const plain = (bytes: Uint8Array) => {
      let crc = 0xffffffff;
      for (const byte of bytes) {
        crc ^= byte;
        for (let bit = 0; bit < 8; bit += 1) crc = crc & 1 ? 0xedb88320 ^ (crc >>> 1) : crc >>> 1;
      }
      return (crc ^ 0xffffffff) >>> 0;
    };
    for (let length = 0; length <= 40; length += 1) {
      const bytes = all.subarray(200 - length, 200);
      expect(crc32(bytes), String(length)).toBe(plain(bytes));
    }
  });
});

describe("the stored ZIP", () => {
  // A text is written as its UTF-8 bytes, like the same bytes given as they are.
  const entries = [
    { name: "a.txt", data: bytes("hello") },
    { name: "目錄/b.xml", data: "<x/>" },
    { name: "empty", data: new Uint8Array(0) },
  ];
  const dataOf = (entry: (typeof entries)[number]) => (typeof entry.data === "string" ? bytes(entry.data) : entry.data);
  const { bytes: zip, layout } = storedZip(entries);
  const view = new DataView(zip.buffer);

  it("puts each local header 30 bytes plus name plus data after the one before", () => {
    const nameLength = (index: number) => bytes(entries[index].name).length;
    expect(layout.localOffsets).toEqual([
      0,
      30 + 5 + 5,
      30 + 5 + 5 + 30 + nameLength(1) + 4,
    ]);
    expect(layout.centralOffset).toBe(layout.localOffsets[2] + 30 + 5 + 0);
    expect(layout.centralSize).toBe(46 * 3 + 5 + nameLength(1) + 5);
    expect(zip.length).toBe(layout.centralOffset + layout.centralSize + 22);
  });

  it("writes the local headers: version 20, UTF-8 names, stored, time and date 0, the CRC and both sizes", () => {
    const at = layout.localOffsets[1];
    expect(view.getUint32(at, true)).toBe(0x04034b50);
    expect([4, 6, 8, 10, 12].map((field) => view.getUint16(at + field, true))).toEqual([20, 0x0800, 0, 0, 0]);
    expect(view.getUint32(at + 14, true)).toBe(crc32(bytes("<x/>")));
    expect([view.getUint32(at + 18, true), view.getUint32(at + 22, true)]).toEqual([4, 4]);
    expect(new TextDecoder().decode(zip.subarray(at + 30, at + 30 + view.getUint16(at + 26, true)))).toBe("目錄/b.xml");
  });

  it("writes a central entry per part with the offset of its local header, then the end record", () => {
    let at = layout.centralOffset;
    for (const [index, entry] of entries.entries()) {
      expect(view.getUint32(at, true)).toBe(0x02014b50);
      expect([4, 6, 8].map((field) => view.getUint16(at + field, true))).toEqual([20, 20, 0x0800]);
      expect(view.getUint32(at + 16, true)).toBe(crc32(dataOf(entry)));
      expect([30, 32, 34, 36].map((field) => view.getUint16(at + field, true))).toEqual([0, 0, 0, 0]);
      expect(view.getUint32(at + 38, true)).toBe(0);
      expect(view.getUint32(at + 42, true)).toBe(layout.localOffsets[index]);
      at += 46 + view.getUint16(at + 28, true);
    }
    expect(view.getUint32(at, true)).toBe(0x06054b50);
    expect([8, 10].map((field) => view.getUint16(at + field, true))).toEqual([3, 3]);
    expect(view.getUint32(at + 12, true)).toBe(layout.centralSize);
    expect(view.getUint32(at + 16, true)).toBe(layout.centralOffset);
  });
});

describe("the workbook", () => {
  it("holds the five parts in package order", () => {
    expect(workbookParts("S", [["a"]]).map(([name]) => name)).toEqual([
      "[Content_Types].xml",
      "_rels/.rels",
      "xl/workbook.xml",
      "xl/_rels/workbook.xml.rels",
      "xl/worksheets/sheet1.xml",
    ]);
  });

  it("writes inline strings with references from A1, no cells for an empty row, entities for & < > \"", () => {
    const sheet = workbookParts('A&B <"x">', [["a<b", 'say "&"', " edge"], [], ["c"]])[4][1];
    expect(sheet).toContain(
      '<row r="1"><c r="A1" t="inlineStr"><is><t>a&lt;b</t></is></c>' +
        '<c r="B1" t="inlineStr"><is><t>say &quot;&amp;&quot;</t></is></c>' +
        '<c r="C1" t="inlineStr"><is><t xml:space="preserve"> edge</t></is></c></row>',
    );
    expect(sheet).not.toContain('r="2"');
    // Only white space at either end needs keeping, the ideographic blank included.
    const spaced = workbookParts("S", [["in side", "tail\u3000", "\ttab", "x"]])[4][1];
    expect(spaced).toContain('<c r="A1" t="inlineStr"><is><t>in side</t>');
    expect(spaced).toContain('<c r="B1" t="inlineStr"><is><t xml:space="preserve">tail\u3000</t>');
    expect(spaced).toContain('<c r="C1" t="inlineStr"><is><t xml:space="preserve">\ttab</t>');
    expect(spaced).toContain('<c r="D1" t="inlineStr"><is><t>x</t>');
    expect(sheet).toContain('<row r="3"><c r="A3"');
    expect(workbookParts('A&B <"x">', [])[2][1]).toContain('name="A&amp;B &lt;&quot;x&quot;&gt;"');
    expect(xmlText("a'b")).toBe("a'b");
  });

  it("names columns A to Z and refuses a 27th", () => {
    expect(cellReference(0, 0)).toBe("A1");
    expect(cellReference(25, 66)).toBe("Z67");
    expect(() => cellReference(26, 0)).toThrow(/26 columns/);
    expect(() => registerMapWorkbook("S", [Array.from({ length: 27 }, () => "x")])).toThrow(/26 columns/);
  });

  it("is a ZIP whose last part is the sheet, stored as written", () => {
    const book = registerMapWorkbook("Modbus資料位址", [["位址"]]);
    const text = new TextDecoder().decode(book);
    expect(text.startsWith("PK\u0003\u0004")).toBe(true);
    expect(text).toContain('<sheet name="Modbus資料位址" sheetId="1" r:id="rId1"/>');
    expect(text).toContain("<t>位址</t>");
  });
});
