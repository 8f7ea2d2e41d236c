// cbf_pixbuf_loader.cpp — gdk-pixbuf's incremental entry points over the
// library's probe and decode (see cbf_pixbuf_loader.h).
#include "cbf_pixbuf_loader.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cbf.h"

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

// Judges the header in the bytes kept so far and asks the caller which size
// it wants.
gboolean Probe(LoadContext* context, GError** error) {
  const cbf::CbfResult probed = cbf::ProbeCbf(context->bytes.data(), context->bytes.size(), &context->picture);
  if (probed != cbf::CbfResult::Ok) return FailWith(context, probed, error);
  context->stage = Stage::Stream;
  // A picture without pixels is decoded all the same, so that a damaged one
  // is refused for its damage, as every other front end refuses it.
  if (IsEmpty(context->picture)) return TRUE;
  int width = context->picture.info.biWidth;
  int height = context->picture.info.biHeight;
  if (context->sizeFunc) context->sizeFunc(&width, &height, context->userData);
  if (width == 0 || height == 0) {
    context->stage = Stage::Declined;
    std::vector<uint8_t>().swap(context->bytes);
  }
  return TRUE;
}

// The bottom-up rows of blue-green-red pixels become the pixbuf's top-down
// rows of red-green-blue ones.
void CopyDibRows(const uint8_t* bits, const cbf::CbfPicture& picture, GdkPixbuf* pixbuf) {
  const size_t width = static_cast<size_t>(picture.info.biWidth);
  const size_t height = static_cast<size_t>(picture.info.biHeight);
  const size_t dibStride = static_cast<size_t>(cbf::DibStride(picture.header.width));
  const size_t pixbufStride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* from = bits + (height - 1 - y) * dibStride;
    guchar* to = pixels + y * pixbufStride;
    for (size_t x = 0; x < width; ++x, from += 3, to += 3) {
      to[0] = from[2];
      to[1] = from[1];
      to[2] = from[0];
    }
  }
}

// The whole stream is there: decodes it and hands the picture over.
gboolean Decode(LoadContext* context, GError** error) {
  const cbf::CbfPicture& picture = context->picture;
  std::unique_ptr<uint8_t[]> bits(new (std::nothrow) uint8_t[picture.bitsSize]);
  if (!bits) return FailWith(context, cbf::CbfResult::OutOfMemory, error);
  const cbf::CbfResult decoded = cbf::DecodeCbfInto(picture, context->bytes.data(), context->bytes.size(),
                                                    bits.get(), picture.bitsSize);
  if (decoded != cbf::CbfResult::Ok) return FailWith(context, decoded, error);
  std::vector<uint8_t>().swap(context->bytes);

  const int width = picture.info.biWidth;
  const int height = picture.info.biHeight;
  if (IsEmpty(picture))
    return Fail(context, GDK_PIXBUF_ERROR_FAILED,
                "the picture has no pixels (" + std::to_string(width) + "x" + std::to_string(height) + ")", error);
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  if (!pixbuf)
    return Fail(context, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                "not enough memory for a picture of " + std::to_string(width) + "x" + std::to_string(height) +
                    " pixels",
                error);
  CopyDibRows(bits.get(), picture, pixbuf);
  bits.reset();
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
    if (!KeepUpTo(context, cbf::kProbeSize, &data, &size))
      return FailWith(context, cbf::CbfResult::OutOfMemory, error);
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
  info->license = nullptr;
}

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
  module->begin_load = BeginLoad;
  module->stop_load = StopLoad;
  module->load_increment = LoadIncrement;
}

}  // extern "C"
