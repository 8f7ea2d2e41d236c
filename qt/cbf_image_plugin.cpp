#include "qt/cbf_image_plugin.h"

#include "qt/cbf_image_handler.h"

namespace cbfqt {

QImageIOPlugin::Capabilities CbfImagePlugin::capabilities(QIODevice* device, const QByteArray& format) const {
  const bool named = format.toLower() == "cbf";
  if (!named && !format.isEmpty()) return {};
  // Without an open device Qt asks what the format can do at all (a writer
  // opens its file only after it has found a handler).
  if (!device || !device->isOpen()) return named ? Capabilities(CanRead | CanWrite) : Capabilities();
  Capabilities capabilities;
  if (device->isReadable() && (named ? CbfImageHandler::HasCbfMagic(device) : CbfImageHandler::CanRead(device)))
    capabilities |= CanRead;
  if (named && device->isWritable()) capabilities |= CanWrite;
  return capabilities;
}

QImageIOHandler* CbfImagePlugin::create(QIODevice* device, const QByteArray&) const {
  auto* handler = new CbfImageHandler;
  handler->setDevice(device);
  handler->setFormat("cbf");
  return handler;
}

}  // namespace cbfqt
