// Types of cbfconv: CBF1 and CBF3 pictures in JavaScript. Arrays the module
// makes are backed by an ArrayBuffer, which ImageData, Blob and
// postMessage's transfer list want (TypeScript 5.7 and later tell them
// apart); the build writes ts5.6/cbfconv.d.ts without that for older ones.

export type CbfVariant = "CBF1" | "CBF3";

/** What a CBF file's header says. */
export interface CbfPicture {
  variant: CbfVariant;
  width: number;
  height: number;
  /** Header fields the format does not interpret; encode() takes them back. */
  aux1: number;
  aux2: number;
}

/** A decoded picture: RGBA rows top-down, alpha 255; `new ImageData(data, width, height)` takes it. */
export interface DecodedPicture extends CbfPicture {
  data: Uint8ClampedArray<ArrayBuffer>;
}

export interface RgbaPicture {
  width: number;
  height: number;
  /** width*height*4 bytes of RGBA, rows top-down; alpha is dropped. */
  data: Uint8Array | Uint8ClampedArray;
}

export interface EncodeOptions {
  /** "auto" (the default): the smaller of the two; CBF3 when the size is not a multiple of 8. */
  variant?: CbfVariant | "auto";
  aux1?: number;
  aux2?: number;
}

export type CbfErrorCode =
  | "OutOfMemory" | "NotCbf" | "ShortHeader" | "ShortStream" | "SizeOverflow" | "StreamTooSmall"
  | "NotBlockAligned" | "TruncatedReference" | "TooMuchData" | "TooLittleData" | "PartialRunRecord"
  | "BufferTooSmall";

/** A picture the library refused, or memory that could not be had; `message` is the library's words. */
export class CbfError extends Error {
  readonly name: "CbfError";
  readonly code: CbfErrorCode;
}

/** A file's bytes: a Uint8Array (any view) or a whole ArrayBuffer. */
export type FileBytes = Uint8Array | ArrayBuffer;

/** Reads the header; throws CbfError when the bytes are not a CBF picture. */
export function probe(bytes: FileBytes): CbfPicture;
/** Decodes the whole picture, or throws CbfError: never half a picture. */
export function decode(bytes: FileBytes): DecodedPicture;
/** Decodes into a picture no larger than maxSide on either side, each pixel the average of those it covers. */
export function thumbnail(bytes: FileBytes, maxSide: number): CbfPicture & {
  thumbnail: { width: number; height: number; data: Uint8ClampedArray<ArrayBuffer> };
};
/** Decodes into the bytes of a 24-bit BMP file, the file cbf2bmp writes. */
export function toBmp(bytes: FileBytes): Uint8Array<ArrayBuffer>;
/** Encodes into a CBF file: the bytes bmp2cbf writes for the same pixels and options. */
export function encode(picture: RgbaPicture, options?: EncodeOptions): Uint8Array<ArrayBuffer>;
/** The build this engine runs: the one handed to init(), else "simd128" where it has WebAssembly SIMD, "portable" elsewhere; both give the same results. */
export function codePath(): "simd128" | "portable";
/**
 * Runs every later call on a module compiled from the package's cbfconv-simd128.wasm or
 * cbfconv-portable.wasm, for runtimes that may not compile WebAssembly from bytes; throws a
 * TypeError for anything else.
 */
export function init(module: WebAssembly.Module): void;
