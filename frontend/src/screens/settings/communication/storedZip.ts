// A ZIP archive with every entry stored uncompressed: local headers and data first, then the central directory and
// the end record. Names are UTF-8 (flag 0x0800), times and dates are 0, and both versions are 2.0.

export interface ZipEntry {
  name: string;
  data: Uint8Array;
}

const CRC_TABLE: Uint32Array = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n += 1) {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

// The CRC-32 of the ZIP format (reflected polynomial 0xEDB88320, initial and final value 0xFFFFFFFF).
export function crc32(bytes: Uint8Array): number {
  let crc = 0xffffffff;
  for (const byte of bytes) crc = CRC_TABLE[(crc ^ byte) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

const VERSION = 20;
const UTF8_NAMES = 0x0800;
const LOCAL_HEADER = 30;
const CENTRAL_HEADER = 46;
const END_RECORD = 22;

export interface ZipLayout {
  // The offset of each entry's local header, in entry order.
  localOffsets: number[];
  centralOffset: number;
  centralSize: number;
}

export function storedZip(entries: readonly ZipEntry[]): { bytes: Uint8Array<ArrayBuffer>; layout: ZipLayout } {
  const encoder = new TextEncoder();
  const prepared = entries.map((entry) => ({ name: encoder.encode(entry.name), data: entry.data, crc: crc32(entry.data) }));
  if (prepared.length > 0xffff) throw new Error("A ZIP archive without extensions holds at most 65,535 entries");
  const localSize = prepared.reduce((sum, entry) => sum + LOCAL_HEADER + entry.name.length + entry.data.length, 0);
  const centralSize = prepared.reduce((sum, entry) => sum + CENTRAL_HEADER + entry.name.length, 0);
  if (localSize + centralSize + END_RECORD > 0xffffffff) throw new Error("The archive is too large for a ZIP without extensions");
  const bytes = new Uint8Array(localSize + centralSize + END_RECORD);
  const view = new DataView(bytes.buffer);
  let at = 0;
  const u16 = (value: number) => {
    view.setUint16(at, value, true);
    at += 2;
  };
  const u32 = (value: number) => {
    view.setUint32(at, value, true);
    at += 4;
  };
  const put = (part: Uint8Array) => {
    bytes.set(part, at);
    at += part.length;
  };
  // The fields both headers share, from the version needed to the extra field's length.
  const common = (entry: (typeof prepared)[number]) => {
    u16(VERSION);
    u16(UTF8_NAMES);
    u16(0); // stored
    u16(0); // time
    u16(0); // date
    u32(entry.crc);
    u32(entry.data.length);
    u32(entry.data.length);
    u16(entry.name.length);
    u16(0); // extra field
  };

  const localOffsets: number[] = [];
  for (const entry of prepared) {
    localOffsets.push(at);
    u32(0x04034b50);
    common(entry);
    put(entry.name);
    put(entry.data);
  }
  const centralOffset = at;
  prepared.forEach((entry, index) => {
    u32(0x02014b50);
    u16(VERSION); // made by
    common(entry);
    u16(0); // comment
    u16(0); // disk
    u16(0); // internal attributes
    u32(0); // external attributes
    u32(localOffsets[index]);
    put(entry.name);
  });
  u32(0x06054b50);
  u16(0);
  u16(0);
  u16(prepared.length);
  u16(prepared.length);
  u32(centralSize);
  u32(centralOffset);
  u16(0);
  return { bytes, layout: { localOffsets, centralOffset, centralSize } };
}
