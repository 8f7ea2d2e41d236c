// A ZIP writer for files whose bytes and CRC-32 are known before they are
// written: each is stored (PNG and CBF are compressed already) behind a
// local header that holds its sizes, so the archive is written front to
// back, once, to any sink that takes bytes in order (a file on disk, a
// list of Blobs). Only the central directory stays in memory, about 100
// bytes a file. ZIP64 records are added where a size, an offset or the
// number of files passes what the classic fields hold. Names are UTF-8 and
// flagged so, and the archive says it was made on Unix with mode 0644, so
// that unzip on Linux reads the names as UTF-8 rather than as a DOS code
// page. The page's script and its worker import it, and so do the tests.

const U32 = 0xffffffff;
const U16 = 0xffff;
const UTF8_NAMES = 0x0800;
const MADE_ON_UNIX = 3 << 8;
const FILE_MODE = 0o100644;

const CRC_TABLE = (() => {
  const table = new Int32Array(256);
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c;
  }
  return table;
})();

// The CRC-32 of `bytes` (ZIP's, PNG's), continued from `crc`.
export function crc32(bytes, crc = 0) {
  let c = ~crc;
  for (let i = 0; i < bytes.length; ++i) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return ~c >>> 0;
}

// Little-endian fields into a byte array; 64-bit ones from numbers below 2^53.
class Fields {
  constructor(length) {
    this.bytes = new Uint8Array(length);
    this.view = new DataView(this.bytes.buffer);
    this.at = 0;
  }
  u16(value) { this.view.setUint16(this.at, value, true); this.at += 2; return this; }
  u32(value) { this.view.setUint32(this.at, value, true); this.at += 4; return this; }
  u64(value) { this.u32(value % 2 ** 32); return this.u32(Math.floor(value / 2 ** 32)); }
  raw(bytes) { this.bytes.set(bytes, this.at); this.at += bytes.length; return this; }
}

// MS-DOS date and time in local time, as unzip restores them; 1980 at the earliest.
function dosTime(milliseconds) {
  const d = new Date(Math.max(milliseconds, new Date(1980, 0, 1).getTime()));
  return {
    time: (d.getHours() << 11) | (d.getMinutes() << 5) | (d.getSeconds() >> 1),
    date: ((d.getFullYear() - 1980) << 9) | ((d.getMonth() + 1) << 5) | d.getDate(),
  };
}

export class ZipWriter {
  // `sink(bytes)` writes bytes after the ones before and may return a promise.
  constructor(sink) {
    this.sink = sink;
    this.offset = 0;      // bytes written so far
    this.directory = [];  // central directory records
    this.directorySize = 0;
    this.files = 0;
  }

  // Bytes a file of `size` bytes named `name` adds to the archive, all told.
  static cost(name, size) {
    return 2 * (46 + 28 + new TextEncoder().encode(name).length) + size;
  }

  async add(name, data, crc, modified = Date.now()) {
    const nameBytes = new TextEncoder().encode(name);
    const size = data.length;
    const big = size >= U32;
    const { time, date } = dosTime(modified);
    const version = big || this.offset >= U32 ? 45 : 20;
    const local = new Fields(30 + nameBytes.length + (big ? 20 : 0))
      .u32(0x04034b50).u16(version).u16(UTF8_NAMES).u16(0).u16(time).u16(date).u32(crc)
      .u32(big ? U32 : size).u32(big ? U32 : size).u16(nameBytes.length).u16(big ? 20 : 0).raw(nameBytes);
    if (big) local.u16(1).u16(16).u64(size).u64(size);
    // The central record's ZIP64 field holds, in this order, the values
    // too large for their classic fields.
    const wide = [...(big ? [size, size] : []), ...(this.offset >= U32 ? [this.offset] : [])];
    const extra = wide.length > 0 ? 4 + 8 * wide.length : 0;
    const central = new Fields(46 + nameBytes.length + extra)
      .u32(0x02014b50).u16(MADE_ON_UNIX | 45).u16(version).u16(UTF8_NAMES).u16(0).u16(time).u16(date).u32(crc)
      .u32(big ? U32 : size).u32(big ? U32 : size).u16(nameBytes.length).u16(extra).u16(0).u16(0).u16(0)
      .u32((FILE_MODE << 16) >>> 0).u32(Math.min(this.offset, U32)).raw(nameBytes);
    if (extra > 0) {
      central.u16(1).u16(8 * wide.length);
      for (const value of wide) central.u64(value);
    }
    this.directory.push(central.bytes);
    this.directorySize += central.bytes.length;
    ++this.files;
    await this.write(local.bytes);
    await this.write(data);
  }

  // The central directory and its end records; the archive is then whole.
  async finish() {
    const start = this.offset;
    for (const record of this.directory.splice(0)) await this.write(record);
    const count = this.files;
    const size = this.directorySize;
    if (count >= U16 || start >= U32 || size >= U32) {
      const end64 = this.offset;
      await this.write(new Fields(56).u32(0x06064b50).u64(44).u16(MADE_ON_UNIX | 45).u16(45).u32(0).u32(0)
        .u64(count).u64(count).u64(size).u64(start).bytes);
      await this.write(new Fields(20).u32(0x07064b50).u32(0).u64(end64).u32(1).bytes);
    }
    await this.write(new Fields(22).u32(0x06054b50).u16(0).u16(0).u16(Math.min(count, U16)).u16(Math.min(count, U16))
      .u32(Math.min(size, U32)).u32(Math.min(start, U32)).u16(0).bytes);
  }

  async write(bytes) {
    await this.sink(bytes);
    this.offset += bytes.length;
  }
}
