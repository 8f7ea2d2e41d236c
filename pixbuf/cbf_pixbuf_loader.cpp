// cbf_pixbuf_loader.cpp — gdk-pixbuf's incremental entry points over the
// library's probe and decode (see cbf_pixbuf_loader.h).
#include "pixbuf/cbf_pixbuf_loader.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cbf/cbf.h"

namespace {

enum class Stage {
  Header,    // keeping the first kProbeSize bytes
  Stream,    // the probe accepted the header: keeping the rest of the file
  Done,      // the picture went to the caller
  Declined,  // the caller asked for no pixels
  Failed,    // the error is in `failure`
};

struct Failure {
  GdkPixbufError code = GDK_PIXBUF_ERROR_FAILED;
  std::string message;
};

struct LoadContext {
  GdkPixbufModuleSizeFunc sizeFunc = nullptr;
  GdkPixbufModulePreparedFunc preparedFunc = nullptr;
  GdkPixbufModuleUpdatedFunc updatedFunc = nullptr;
  gpointer userData = nullptr;
  Stage stage = Stage::Header;
  std::vector<uint8_t> bytes;  // the file's first bytes, as they came
  cbf::CbfPicture picture;     // valid from Stage::Stream on
  Failure failure;
};

void ReportFailure(const LoadContext& context, GError** error) {
  g_set_error_literal(error, GDK_PIXBUF_ERROR, context.failure.code, context.failure.message.c_str());
}

gboolean Fail(LoadContext* context, GdkPixbufError code, const std::string& reason, GError** error) {
  context->stage = Stage::Failed;
  context->failure = {code, "Cannot open the CBF picture: " + reason};
  std::vector<uint8_t>().swap(context->bytes);
  ReportFailure(*context, error);
  return FALSE;
}

gboolean FailWith(LoadContext* context, cbf::CbfResult result, GError** error) {
  GdkPixbufError code = GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
  if (result == cbf::CbfResult::NotCbf) code = GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
  if (result == cbf::CbfResult::OutOfMemory) code = GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
  return Fail(context, code, cbf::CbfResultText(result), error);
}

// Appends to context->bytes from the front of [*data, *data + *size) until
// it holds `wanted` bytes or the piece is used up. False when the memory
// could not be had.
bool KeepUpTo(LoadContext* context, uint64_t wanted, const guchar** data, guint* size) {
  const uint64_t missing = wanted > context->bytes.size() ? wanted - context->bytes.size() : 0;
  const guint taken = static_cast<guint>(std::min<uint64_t>(missing, *size));
  try {
    context->bytes.insert(context->bytes.end(), *data, *data + taken);
  } catch (const std::bad_alloc&) {
    return false;
  }
  *data += taken;
  *size -= taken;
  return true;
}

bool IsEmpty(const cbf::CbfPicture& picture) { return picture.info.biWidth == 0 || picture.info.biHeight == 0; }
bool IsTooWide(const cbf::CbfPicture& picture) {
  return cbf::DibStride(picture.header.width) > static_cast<uint64_t>(G_MAXINT);
}

// Judges the header in the bytes kept so far and asks the caller which size
// it wants.
gboolean Probe(LoadContext* context, GError** error) {
  const cbf::CbfResult probed = cbf::ProbeCbf(context->bytes.data(), context->bytes.size(), &context->picture);
  if (probed != cbf::CbfResult::Ok) return FailWith(context, probed, error);
  context->stage = Stage::Stream;
  // A picture without pixels is decoded all the same, so that a damaged one
  // is refused for its damage, as every other front end refuses it.
  if (IsEmpty(context->picture)) return TRUE;
  // A pixbuf's rowstride is an int; the probe lets DIB strides up to 32 bits
  // through. Such a picture could never be shown: refused before its
  // gigabytes are kept and decoded.
  if (IsTooWide(context->picture))
    return Fail(context, GDK_PIXBUF_ERROR_FAILED,
                "the picture is too wide to be shown (" + std::to_string(context->picture.header.width) + " pixels)",
                error);
  int width = context->picture.info.biWidth;
  int height = context->picture.info.biHeight;
  if (context->sizeFunc) context->sizeFunc(&width, &height, context->userData);
  if (width == 0 || height == 0) {
    context->stage = Stage::Declined;
    std::vector<uint8_t>().swap(context->bytes);
  }
  return TRUE;
}

void FreePixels(guchar* pixels, gpointer) { g_free(pixels); }

// The whole stream is there: decodes it and hands the picture over.
gboolean Decode(LoadContext* context, GError** error) {
  const cbf::CbfPicture& picture = context->picture;
  // g_try_malloc gives null for 0 bytes; the library takes null for an empty picture.
  uint8_t* bits = static_cast<uint8_t*>(g_try_malloc(picture.bitsSize));
  if (!bits && picture.bitsSize != 0) return FailWith(context, cbf::CbfResult::OutOfMemory, error);
  // A DIB row's stride, a multiple of 4, is also a valid pixbuf rowstride:
  // the block is decoded as the pixbuf's own top-down RGB rows.
  const size_t stride = static_cast<size_t>(cbf::DibStride(picture.header.width));
  const cbf::CbfResult decoded =
      cbf::DecodeCbfRgbInto(picture, context->bytes.data(), context->bytes.size(), bits, stride, picture.bitsSize);
  std::vector<uint8_t>().swap(context->bytes);
  const int width = picture.info.biWidth;
  const int height = picture.info.biHeight;
  if (decoded != cbf::CbfResult::Ok || IsEmpty(picture)) {
    g_free(bits);
    if (decoded != cbf::CbfResult::Ok) return FailWith(context, decoded, error);
    return Fail(context, GDK_PIXBUF_ERROR_FAILED,
                "the picture has no pixels (" + std::to_string(width) + "x" + std::to_string(height) + ")", error);
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(bits, GDK_COLORSPACE_RGB, FALSE, 8, width, height,
                                               static_cast<int>(stride), FreePixels, nullptr);
  context->stage = Stage::Done;
  if (context->preparedFunc) context->preparedFunc(pixbuf, nullptr, context->userData);
  if (context->updatedFunc) context->updatedFunc(pixbuf, 0, 0, width, height, context->userData);
  g_object_unref(pixbuf);
  return TRUE;
}

// Takes the next piece of the file; `atEnd` when no more will come.
gboolean Advance(LoadContext* context, const guchar* data, guint size, bool atEnd, GError** error) {
  switch (context->stage) {
    case Stage::Done:
    case Stage::Declined: return TRUE;
    case Stage::Failed: ReportFailure(*context, error); return FALSE;
    case Stage::Header:
    case Stage::Stream: break;
  }
  if (context->stage == Stage::Header) {
    if (!KeepUpTo(context, cbf::kProbeSize, &data, &size)) return FailWith(context, cbf::CbfResult::OutOfMemory, error);
    // A file shorter than kProbeSize is judged once it has ended.
    if (context->bytes.size() < cbf::kProbeSize && !atEnd) return TRUE;
    if (!Probe(context, error)) return FALSE;
    if (context->stage == Stage::Declined) return TRUE;
  }
  if (!KeepUpTo(context, context->picture.fileBytes, &data, &size))
    return FailWith(context, cbf::CbfResult::OutOfMemory, error);
  if (context->bytes.size() < context->picture.fileBytes)
    return atEnd ? FailWith(context, cbf::CbfResult::ShortStream, error) : TRUE;
  return Decode(context, error);
}

gpointer BeginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError** error) {
  auto* context = new (std::nothrow) LoadContext;
  if (!context) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                        cbf::CbfResultText(cbf::CbfResult::OutOfMemory));
    return nullptr;
  }
  context->sizeFunc = sizeFunc;
  context->preparedFunc = preparedFunc;
  context->updatedFunc = updatedFunc;
  context->userData = userData;
  return context;
}

gboolean LoadIncrement(gpointer context, const guchar* data, guint size, GError** error) {
  return Advance(static_cast<LoadContext*>(context), data, size, false, error);
}

gboolean StopLoad(gpointer context, GError** error) {
  std::unique_ptr<LoadContext> owned(static_cast<LoadContext*>(context));
  return Advance(owned.get(), nullptr, 0, true, error);
}

// The format description gdk-pixbuf keeps for the module's lifetime.
char kName[] = "cbf";
char kDescription[] = "CBF picture";
char kLicense[] = "MIT";  // LICENSE
char kMagicCbf1[] = "CBF1";
char kMagicCbf3[] = "CBF3";
char kMimeType[] = "image/x-cbf";
char kExtension[] = "cbf";
GdkPixbufModulePattern kSignature[] = {{kMagicCbf1, nullptr, 100}, {kMagicCbf3, nullptr, 100}, {nullptr, nullptr, 0}};
gchar* kMimeTypes[] = {kMimeType, nullptr};
gchar* kExtensions[] = {kExtension, nullptr};

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
  info->name = kName;
  info->signature = kSignature;
  info->domain = nullptr;
  info->description = kDescription;
  info->mime_types = kMimeTypes;
  info->extensions = kExtensions;
  info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
  info->disabled = FALSE;
  info->license = kLicense;
}

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
  module->begin_load = BeginLoad;
  module->stop_load = StopLoad;
  module->load_increment = LoadIncrement;
}

}  // extern "C"
