// The page's worker: each message is one job on one file; the answer goes
// back with the job's id. The build bundles it with the module and the ZIP
// writer into one classic script.
import { CbfError, decode, encode, thumbnail, toBmp } from "../module/cbfconv.js";
import { crc32 } from "./zip.js";

const THUMBNAIL = 96;  // the longer side of a thumbnail, in pixels

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

// What a file is, told by its first bytes as the native tools tell it.
function kindOf(bytes) {
  const ascii = String.fromCharCode(...bytes.subarray(0, 4));
  if (ascii === "CBF1" || ascii === "CBF3") return "cbf";
  if (PNG_SIGNATURE.every((b, i) => bytes[i] === b)) return "png";
  if (ascii.startsWith("BM")) return "bmp";
  return "other";
}

// The bytes of a PNG file of a decoded picture (RGBA, alpha 255): every
// PNG the page writes is made here.
async function encodePng(picture) {
  const blob = await canvasOf(picture).convertToBlob({ type: "image/png" });
  return new Uint8Array(await blob.arrayBuffer());
}

function canvasOf(picture) {
  const canvas = new OffscreenCanvas(picture.width, picture.height);
  canvas.getContext("2d").putImageData(new ImageData(picture.data, picture.width, picture.height), 0, 0);
  return canvas;
}

// A PNG or BMP picture's thumbnail, drawn small by the browser.
async function thumbnailOf(source, width, height) {
  const scale = Math.min(1, THUMBNAIL / Math.max(width, height));
  const w = Math.max(1, Math.round(width * scale));
  const h = Math.max(1, Math.round(height * scale));
  const canvas = new OffscreenCanvas(w, h);
  const context = canvas.getContext("2d");
  context.imageSmoothingQuality = "high";
  context.drawImage(source, 0, 0, w, h);
  return canvas.convertToBlob({ type: "image/png" });
}

// A PNG or BMP picture as the browser decodes it, its colours as stored.
const bitmapOf = (bytes) => createImageBitmap(new Blob([bytes]), {
  colorSpaceConversion: "none", premultiplyAlpha: "none", imageOrientation: "none",
});

// The worker's one WebGL 2 context, made when first asked for and again
// after the browser lost it; null where WebGL 2 cannot be had.
let webglContext;
function webgl() {
  if (webglContext === undefined || webglContext?.isContextLost())
    webglContext = new OffscreenCanvas(1, 1).getContext("webgl2");
  return webglContext;
}

// A block of `size` bytes, or OutOfMemory in the words of bmp2cbf.
function allocate(size) {
  try {
    return new Uint8Array(size);
  } catch {
    throw new CbfError("OutOfMemory", "not enough memory to read the picture");
  }
}

// The stored samples of a PNG or BMP picture: colours as stored (no colour
// management, gamma or profile applied; not premultiplied by alpha), as
// bmp2cbf reads them. WebGL hands the bitmap's bytes over as they are; a
// 2D canvas would premultiply and round colours under partial alpha, so it
// serves only where WebGL cannot be had.
async function storedPixels(bytes) {
  const bitmap = await bitmapOf(bytes);
  try {
    const { width, height } = bitmap;
    const data = allocate(width * height * 4);
    const gl = webgl();
    if (gl && Math.max(width, height) <= gl.getParameter(gl.MAX_TEXTURE_SIZE)) {
      const texture = gl.createTexture();
      gl.bindTexture(gl.TEXTURE_2D, texture);
      gl.pixelStorei(gl.UNPACK_COLORSPACE_CONVERSION_WEBGL, gl.NONE);
      gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, width, height, 0, gl.RGBA, gl.UNSIGNED_BYTE, bitmap);
      const framebuffer = gl.createFramebuffer();
      gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer);
      gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, texture, 0);
      gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, data);
      gl.deleteFramebuffer(framebuffer);
      gl.deleteTexture(texture);
    } else {
      const canvas = new OffscreenCanvas(width, height);
      const context = canvas.getContext("2d");
      context.drawImage(bitmap, 0, 0);
      data.set(context.getImageData(0, 0, width, height).data);
    }
    return { width, height, data };
  } finally {
    bitmap.close();
  }
}

// --- 16-bit PNG pictures ------------------------------------------------------
// The browser hands their samples over cut to 8 bits (each one's high byte),
// where bmp2cbf rounds each to the nearest 8-bit value, (v·255 + 32767) /
// 65535. So for CBF files these are read here, as bmp2cbf reads them: the
// chunks walked and their checksums compared, the header and the picture's
// size checked before any memory is taken for it, the pixels inflated by
// the browser's DecompressionStream (no further than the picture's rows),
// unfiltered, interlacing undone, and each sample rounded; grey becomes
// equal red, green and blue, alpha is dropped. What is refused is refused
// in bmp2cbf's words, under a code of its own.

const SAMPLES_PER_PIXEL = { 0: 1, 2: 3, 4: 2, 6: 4 };  // by PNG colour type
// Adam7's passes: first column and row, then the steps between them.
const ADAM7 = [[0, 0, 8, 8], [4, 0, 8, 8], [0, 4, 4, 8], [2, 0, 4, 4], [0, 2, 2, 4], [1, 0, 2, 2], [0, 1, 1, 2]];
const MAX_CHUNK_LENGTH = 0x7fffffff;
// Deflate expands no stream more than 1032 times: each match of 258 bytes
// costs at least two bits.
const MAX_INFLATE_RATIO = 1032;
const MAX_32 = 0xffffffff;
const BMP_HEADERS_SIZE = 54;
// The compressed pixels go to the inflater in pieces of this size, each
// once the bytes inflated before it are taken: a piece inflates to at most
// 1032 times its size, so what is inflated past the picture stays small.
const PIECE = 8 * 1024;

const PNG_REFUSED = {
  Truncated: "the PNG file is cut off",
  BadChecksum: "the PNG file is damaged (a chunk's checksum does not match its bytes)",
  BadLength: "the PNG file is damaged (a chunk gives an impossible length)",
  BadHeader: "the PNG file is damaged (its IHDR header is missing or impossible)",
  BadPixels: "the PNG file is damaged (its compressed pixels cannot be decoded)",
  SplitPixels: "the PNG file is damaged (its compressed pixels are interrupted by another chunk)",
  TooLarge: "the picture is too large to convert",
};
const refusedPng = (why) => new CbfError("UnreadablePng", PNG_REFUSED[why]);

function isPng16(bytes) {
  return kindOf(bytes) === "png" && bytes.length > 25 && String.fromCharCode(...bytes.subarray(12, 16)) === "IHDR" &&
    bytes[24] === 16;
}

// Rows of one pass: all of the picture's, or one of the seven of an
// interlaced picture, each taking every dx-th pixel of every dy-th row from
// (x0, y0). Passes without pixels have no rows at all and are left out.
function passesOf({ width, height, interlaced }) {
  return (interlaced ? ADAM7 : [[0, 0, 1, 1]])
    .map(([x0, y0, dx, dy]) => ({ x0, y0, dx, dy, width: Math.ceil(Math.max(0, width - x0) / dx),
                                  height: Math.ceil(Math.max(0, height - y0) / dy) }))
    .filter((pass) => pass.width > 0 && pass.height > 0);
}

// The inflated size of the picture: every row with its filter byte.
const inflatedSize = (header) => passesOf(header).reduce((size, pass) => size + pass.height * (1 + pass.width * header.bpp), 0);

// The header of a 16-bit picture, or why there is none: sizes from 1 to
// 2^31 - 1, compression and filter method 0, interlace method 0 or 1.
function readHeader(data) {
  const d = new DataView(data.buffer, data.byteOffset, 13);
  const [width, height, colourType] = [d.getUint32(0), d.getUint32(4), data[9]];
  const sizeOk = width > 0 && height > 0 && width <= MAX_CHUNK_LENGTH && height <= MAX_CHUNK_LENGTH;
  if (!(colourType in SAMPLES_PER_PIXEL) || data[8] !== 16 || !sizeOk || data[10] !== 0 || data[11] !== 0 || data[12] > 1)
    throw refusedPng("BadHeader");
  return { width, height, samples: SAMPLES_PER_PIXEL[colourType], bpp: 2 * SAMPLES_PER_PIXEL[colourType],
           interlaced: data[12] === 1 };
}

// Refuses what cannot become a CBF picture (as the library's
// CheckPictureSize), and a few bytes that claim a huge picture, before its
// memory is taken.
function checkSize(header, fileSize) {
  const { width, height } = header;
  const stride = Math.ceil((width * 3) / 4) * 4;
  if (width > Math.floor(Math.floor(MAX_32 / 3) / height) || stride > Math.floor((MAX_32 - BMP_HEADERS_SIZE) / height))
    throw refusedPng("TooLarge");
  if (Math.floor(inflatedSize(header) / MAX_INFLATE_RATIO) > fileSize) throw refusedPng("BadPixels");
}

// The chunks' data: { header, pixels } (the IDAT chunks' data, still compressed).
function pngChunks(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.length);
  const pixels = [];
  let header = null;
  let interrupted = false;  // another chunk came after the IDAT chunks
  for (let at = 8; ; ) {
    if (at + 8 > bytes.length) throw refusedPng("Truncated");
    const length = view.getUint32(at);
    if (length > MAX_CHUNK_LENGTH) throw refusedPng("BadLength");
    const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    // One IHDR of 13 bytes, the first chunk.
    if ((at === 8) !== (type === "IHDR") || (type === "IHDR" && length !== 13)) throw refusedPng("BadHeader");
    if (length > bytes.length - at - 12) throw refusedPng("Truncated");
    if (crc32(bytes.subarray(at + 4, at + 8 + length)) !== view.getUint32(at + 8 + length)) throw refusedPng("BadChecksum");
    const data = bytes.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      header = readHeader(data);
      checkSize(header, bytes.length);
    }
    if (type === "IEND") break;
    if (type === "IDAT") {
      if (interrupted) throw refusedPng("SplitPixels");
      pixels.push(data);
    } else {
      interrupted = pixels.length > 0;
    }
    at += 12 + length;
  }
  return { header, pixels };
}

// The IDAT chunks' data as a stream of pieces, each made when it is pulled.
function piecesOf(chunks) {
  let chunk = 0;
  let at = 0;
  return new ReadableStream({
    pull(controller) {
      while (chunk < chunks.length && at >= chunks[chunk].length) {
        ++chunk;
        at = 0;
      }
      if (chunk === chunks.length) return controller.close();
      controller.enqueue(chunks[chunk].subarray(at, (at += PIECE)));
    },
  }, { highWaterMark: 0 });
}

// The first `size` bytes the compressed pixels inflate to. Inflating stops
// there: what the stream would go on with cannot change the picture (bmp2cbf
// warns of it; here the picture is kept as it is).
async function inflate(pixels, size) {
  const into = allocate(size);
  const reader = piecesOf(pixels).pipeThrough(new DecompressionStream("deflate")).getReader();
  let filled = 0;
  try {
    while (filled < size) {
      const { done, value } = await reader.read();
      if (done) break;
      const taken = Math.min(value.length, size - filled);
      into.set(value.subarray(0, taken), filled);
      filled += taken;
    }
  } catch {
    throw refusedPng("BadPixels");
  }
  reader.cancel().catch(() => {});
  if (filled < size) throw refusedPng("BadPixels");
  return into;
}

function paeth(left, up, upLeft) {
  const p = left + up - upLeft;
  const pa = Math.abs(p - left), pb = Math.abs(p - up), pc = Math.abs(p - upLeft);
  return pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
}

// Undoes a row's filter in place; `prior` is the row above, unfiltered.
function unfilter(filter, row, prior, bpp) {
  const n = row.length;
  switch (filter) {
    case 0: return;
    case 1: for (let i = bpp; i < n; ++i) row[i] += row[i - bpp]; return;
    case 2: for (let i = 0; i < n; ++i) row[i] += prior[i]; return;
    case 3:
      for (let i = 0; i < n; ++i) row[i] += ((i >= bpp ? row[i - bpp] : 0) + prior[i]) >> 1;
      return;
    case 4:
      for (let i = 0; i < n; ++i) row[i] += i >= bpp ? paeth(row[i - bpp], prior[i], prior[i - bpp]) : prior[i];
      return;
    default: throw refusedPng("BadPixels");
  }
}

async function png16Pixels(bytes) {
  const { header, pixels } = pngChunks(bytes);
  const { width, height, samples, bpp } = header;
  const inflated = await inflate(pixels, inflatedSize(header));
  const data = allocate(width * height * 4);
  const to8 = (row, at) => Math.floor((((row[at] << 8) | row[at + 1]) * 255 + 32767) / 65535);
  let at = 0;
  for (const { x0, y0, dx, dy, width: passWidth, height: passHeight } of passesOf(header)) {
    const rowBytes = passWidth * bpp;
    let prior = new Uint8Array(rowBytes);
    for (let r = 0; r < passHeight; ++r, at += 1 + rowBytes) {
      const row = inflated.subarray(at + 1, at + 1 + rowBytes);
      unfilter(inflated[at], row, prior, bpp);
      for (let i = 0; i < passWidth; ++i) {
        const out = ((y0 + r * dy) * width + x0 + i * dx) * 4;
        const s = i * bpp;
        data[out] = to8(row, s);
        data[out + 1] = samples >= 3 ? to8(row, s + 2) : data[out];
        data[out + 2] = samples >= 3 ? to8(row, s + 4) : data[out];
        data[out + 3] = 255;
      }
      prior = row;
    }
  }
  return { width, height, data };
}

// The pixels a CBF file is made of, as bmp2cbf reads the file.
const pixelsForCbf = (bytes) => (isPng16(bytes) ? png16Pixels(bytes) : storedPixels(bytes));

const jobs = {
  // What the list shows: the kind, size and a thumbnail (none for a picture
  // without pixels), or why not. A CBF picture's thumbnail is made inside
  // the module: its full-size pixels never come out.
  async look(bytes) {
    const kind = kindOf(bytes);
    if (kind === "cbf" || kind === "other") {
      // A file of another kind: the library says why.
      const { variant, width, height, thumbnail: small } = thumbnail(bytes, THUMBNAIL);
      const image = small.width * small.height > 0 ? await canvasOf(small).convertToBlob({ type: "image/png" }) : null;
      return { kind, variant, width, height, thumbnail: image };
    }
    const bitmap = await bitmapOf(bytes);
    try {
      return { kind, width: bitmap.width, height: bitmap.height,
               thumbnail: await thumbnailOf(bitmap, bitmap.width, bitmap.height) };
    } finally {
      bitmap.close();
    }
  },
  // The whole picture, for the viewer: RGBA as ImageData takes it.
  async pixels(bytes) {
    const picture = kindOf(bytes) === "cbf" ? decode(bytes) : await storedPixels(bytes);
    const data = new Uint8ClampedArray(picture.data.buffer);
    return { width: picture.width, height: picture.height, data, transfer: [data.buffer] };
  },
  // Saved files: PNG by the browser's encoder, BMP by the library, CBF by
  // the library from the stored pixels of a PNG or BMP file.
  async png(bytes) {
    const picture = decode(bytes);
    if (picture.width * picture.height === 0)
      throw new CbfError("NoPixels", "a picture without pixels cannot be stored as PNG");
    let file;
    try {
      file = await encodePng(picture);
    } catch (error) {
      throw new CbfError("NotConverted", String(error.message ?? error));
    }
    return { file, transfer: [file.buffer] };
  },
  async bmp(bytes) {
    const file = toBmp(bytes);
    return { file, transfer: [file.buffer] };
  },
  async cbf(bytes, options) {
    const file = encode(await pixelsForCbf(bytes), options);
    return { file, transfer: [file.buffer] };
  },
  // A file for saving with the others: a CBF picture as `format` ("png" or
  // "bmp"), a PNG or BMP picture as CBF; with its CRC-32 when `crc` (for a ZIP).
  async save(bytes, { format, variant, crc }) {
    const [job, extension] = ["png", "bmp"].includes(kindOf(bytes)) ? ["cbf", ".cbf"] : [format, `.${format}`];
    const { file } = await jobs[job](bytes, { variant });
    return { file, extension, crc: crc ? crc32(file) : undefined, transfer: [file.buffer] };
  },
};

onmessage = async ({ data: { id, job, file, options } }) => {
  let bytes;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch (error) {
    // Moved, deleted or changed since it was listed.
    postMessage({ id, error: { code: "FileGone", message: String(error.message ?? error) } });
    return;
  }
  try {
    const { transfer = [], ...answer } = await jobs[job](bytes, options);
    postMessage({ id, answer }, transfer);
  } catch (error) {
    const code = error instanceof CbfError ? error.code : "Unreadable";
    postMessage({ id, error: { code, message: String(error.message ?? error) } });
  }
};
