// cbf_pixbuf_loader.h — the desktop's image loader for CBF pictures.
//
// libpixbufloader-cbf.so is a gdk-pixbuf module: gdk-pixbuf-query-loaders
// reads its format description through fill_info, and every program that
// opens pictures through gdk-pixbuf gets its entry points through
// fill_vtable. Only the incremental entry points are filled in (begin_load,
// load_increment, stop_load); gdk-pixbuf feeds whole files through them too.
//
// Loading
// -------
// The data may come in pieces of any size, from one byte up. The loader
// keeps the first kProbeSize bytes, lets ProbeCbf judge the header, and only
// then calls the size callback and keeps the rest of the file up to
// picture.fileBytes (bytes after it are ignored). Nothing is allocated from
// the header's figures before the probe has accepted them, and the file's
// bytes are kept as they arrive, never reserved from packedSize. Once the
// whole stream is there it decodes straight into a block of picture.bitsSize
// bytes as top-down RGB rows at the DIB's stride (cbf::DecodeCbfRgbInto),
// frees the file's bytes, hands the block to a pixbuf as its pixels
// (rowstride: that stride), and calls the prepared and then the updated callback
// (the whole picture) once each. A picture with pixels whose DIB stride
// exceeds an int, the type of a pixbuf's rowstride, is refused after the
// probe, whatever its stream holds.
//
// When the size callback sets the width or height to 0 (gdk-pixbuf does so
// to read a file's size alone), the loader keeps nothing more and stops
// without a picture and without an error.
//
// Errors
// ------
// A damaged picture, a file that is not CBF or is cut off, and a picture
// without pixels (width or height 0, valid for the library but not a
// pixbuf) give no picture: no prepared callback, and a GError in the domain
// GDK_PIXBUF_ERROR whose message carries the library's reason
// (cbf::CbfResultText): UNKNOWN_TYPE when the file is not CBF,
// INSUFFICIENT_MEMORY when memory could not be had, CORRUPT_IMAGE for every
// kind of damage, FAILED for a picture too wide for a pixbuf and for one
// without pixels whose stream is sound (such a picture is decoded all the
// same, and refused for damage first). The error comes
// from the load_increment call that found it (every later call repeats it)
// or, for a file that ends early, from stop_load.
//
// Ownership
// ---------
// begin_load's context is freed by stop_load. The pixbuf passed to the
// prepared callback is the caller's to reference; the loader drops its own
// reference before load_increment returns.
#pragma once

// The module interface's types are declared only with GDK_PIXBUF_ENABLE_BACKEND,
// which the build defines for every user of this header.
#include <gdk-pixbuf/gdk-pixbuf.h>

extern "C" {
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);
G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
}
