// A ZIP archive with every entry stored uncompressed: local headers and data first, then the central directory and
// the end record. Names are UTF-8 (flag 0x0800), times and dates are 0, and both versions are 2.0.

export interface ZipEntry {
  name: string;
  // A text is stored as its UTF-8 bytes.
  data: Uint8Array | string;
}

// Eight tables for the CRC, so that eight bytes are folded in per step.
const CRC_TABLES: Uint32Array = (() => {
  const tables = new Uint32Array(8 * 256);
  for (let n = 0; n < 256; n += 1) {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    tables[n] = c >>> 0;
  }
  for (let n = 0; n < 256; n += 1) {
    for (let t = 1; t < 8; t += 1) {
      const previous = tables[(t - 1) * 256 + n];
      tables[t * 256 + n] = (tables[previous & 0xff] ^ (previous >>> 8)) >>> 0;
    }
  }
  return tables;
})();

// The CRC-32 of the ZIP format (reflected polynomial 0xEDB88320, initial and final value 0xFFFFFFFF).
export function crc32(bytes: Uint8Array): number {
  const t = CRC_TABLES;
  let crc = 0xffffffff;
  let at = 0;
  const whole = bytes.length - (bytes.length % 8);
  while (at < whole) {
    const low = crc ^ (bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (bytes[at + 3] << 24));
    crc =
      t[1792 + (low & 0xff)] ^
      t[1536 + ((low >>> 8) & 0xff)] ^
      t[1280 + ((low >>> 16) & 0xff)] ^
      t[1024 + (low >>> 24)] ^
      t[768 + bytes[at + 4]] ^
      t[512 + bytes[at + 5]] ^
      t[256 + bytes[at + 6]] ^
      t[bytes[at + 7]];
    at += 8;
  }
  while (at < bytes.length) {
    crc = t[(crc ^ bytes[at]) & 0xff] ^ (crc >>> 8);
    at += 1;
  }
  return (crc ^ 0xffffffff) >>> 0;
}

const VERSION = 20;
const UTF8_NAMES = 0x0800;
const LOCAL_HEADER = 30;
const CENTRAL_HEADER = 46;
const END_RECORD = 22;
const MAX_ENTRIES = 0xffff;
const MAX_SIZE = 0xffffffff;

export interface ZipLayout {
  // The offset of each entry's local header, in entry order.
  localOffsets: number[];
  centralOffset: number;
  centralSize: number;
}

interface Placed {
  name: Uint8Array;
  offset: number;
  size: number;
  crc: number;
}

let scratch = new Uint8Array(0);

export function storedZip(entries: readonly ZipEntry[]): { bytes: Uint8Array<ArrayBuffer>; layout: ZipLayout } {
  if (entries.length > MAX_ENTRIES) throw new Error("A ZIP archive without extensions holds at most 65,535 entries");
  const encoder = new TextEncoder();
  const names = entries.map((entry) => encoder.encode(entry.name));
  // Texts are encoded one after the other into one scratch buffer, kept between calls, and copied from there.
  const textBytes = entries.reduce((sum, entry) => sum + (typeof entry.data === "string" ? 3 * entry.data.length : 0), 0);
  if (scratch.length < textBytes) scratch = new Uint8Array(textBytes);
  let scratchAt = 0;
  const datas = entries.map((entry) => {
    if (typeof entry.data !== "string") return entry.data;
    const { written } = encoder.encodeInto(entry.data, scratch.subarray(scratchAt));
    const bytes = scratch.subarray(scratchAt, scratchAt + written);
    scratchAt += written;
    return bytes;
  });
  const total = datas.reduce(
    (sum, data, index) => sum + LOCAL_HEADER + CENTRAL_HEADER + 2 * names[index].length + data.length,
    END_RECORD,
  );
  if (total > MAX_SIZE) throw new Error("The archive is too large for a ZIP without extensions");
  const buffer = new Uint8Array(total);
  const view = new DataView(buffer.buffer);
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
    buffer.set(part, at);
    at += part.length;
  };
  // The fields both headers share, from the version needed to the extra field's length.
  const common = (entry: Placed) => {
    u16(VERSION);
    u16(UTF8_NAMES);
    u16(0); // stored
    u16(0); // time
    u16(0); // date
    u32(entry.crc);
    u32(entry.size);
    u32(entry.size);
    u16(entry.name.length);
    u16(0); // extra field
  };

  const placed: Placed[] = datas.map((data, index) => {
    const part: Placed = { name: names[index], offset: at, size: data.length, crc: crc32(data) };
    u32(0x04034b50);
    common(part);
    put(part.name);
    put(data);
    return part;
  });
  const centralOffset = at;
  for (const entry of placed) {
    u32(0x02014b50);
    u16(VERSION); // made by
    common(entry);
    u16(0); // comment
    u16(0); // disk
    u16(0); // internal attributes
    u32(0); // external attributes
    u32(entry.offset);
    put(entry.name);
  }
  const centralSize = at - centralOffset;
  u32(0x06054b50);
  u16(0);
  u16(0);
  u16(placed.length);
  u16(placed.length);
  u32(centralSize);
  u32(centralOffset);
  u16(0);
  return { bytes: buffer, layout: { localOffsets: placed.map((entry) => entry.offset), centralOffset, centralSize } };
}
