// The page's worker: each message is one job on one file; the answer goes
// back with the job's id. The module's functions (decode, thumbnail, toBmp,
// encode, CbfError) and the ZIP writer's crc32 come before this code in the
// same script.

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

// The stored samples of a PNG or BMP picture: colours as stored (no colour
// management, gamma or profile applied; not premultiplied by alpha), as
// bmp2cbf reads them. WebGL hands the bitmap's bytes over as they are; a
// 2D canvas would premultiply and round colours under partial alpha, so it
// serves only where WebGL cannot be had.
async function storedPixels(bytes) {
  const bitmap = await createImageBitmap(new Blob([bytes]), {
    colorSpaceConversion: "none", premultiplyAlpha: "none", imageOrientation: "none",
  });
  const { width, height } = bitmap;
  const data = new Uint8Array(width * height * 4);
  const gl = new OffscreenCanvas(1, 1).getContext("webgl2");
  const fits = gl && Math.max(width, height) <= gl.getParameter(gl.MAX_TEXTURE_SIZE);
  if (fits) {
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
    gl.getExtension("WEBGL_lose_context")?.loseContext();
  } else {
    const canvas = new OffscreenCanvas(width, height);
    const context = canvas.getContext("2d");
    context.drawImage(bitmap, 0, 0);
    data.set(context.getImageData(0, 0, width, height).data);
  }
  return { bitmap, picture: { width, height, data } };
}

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
    const { bitmap } = await storedPixels(bytes);
    return { kind, width: bitmap.width, height: bitmap.height,
             thumbnail: await thumbnailOf(bitmap, bitmap.width, bitmap.height) };
  },
  // The whole picture, for the viewer: RGBA as ImageData takes it.
  async pixels(bytes) {
    const picture = kindOf(bytes) === "cbf" ? decode(bytes) : (await storedPixels(bytes)).picture;
    const data = new Uint8ClampedArray(picture.data.buffer);
    return { width: picture.width, height: picture.height, data, transfer: [data.buffer] };
  },
  // Saved files: PNG by the browser's encoder, BMP by the library, CBF by
  // the library from the stored pixels of a PNG or BMP file.
  async png(bytes) {
    const picture = decode(bytes);
    if (picture.width * picture.height === 0)
      throw new CbfError("NoPixels", "a picture without pixels cannot be stored as PNG");
    const file = await encodePng(picture);
    return { file, transfer: [file.buffer] };
  },
  async bmp(bytes) {
    const file = toBmp(bytes);
    return { file, transfer: [file.buffer] };
  },
  async cbf(bytes, options) {
    const file = encode((await storedPixels(bytes)).picture, options);
    return { file, transfer: [file.buffer] };
  },
  // A file for saving with the others: a CBF picture as `format` ("png" or
  // "bmp"), a PNG or BMP picture as CBF; with its CRC-32 for a ZIP.
  async save(bytes, { format, variant }) {
    const [job, extension] = ["png", "bmp"].includes(kindOf(bytes)) ? ["cbf", ".cbf"] : [format, `.${format}`];
    const { file } = await jobs[job](bytes, { variant });
    return { file, extension, crc: crc32(file), transfer: [file.buffer] };
  },
};

onmessage = async ({ data: { id, job, file, options } }) => {
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const { transfer = [], ...answer } = await jobs[job](bytes, options);
    postMessage({ id, answer }, transfer);
  } catch (error) {
    const code = error instanceof CbfError ? error.code : "Unreadable";
    postMessage({ id, error: { code, message: String(error.message ?? error) } });
  }
};
