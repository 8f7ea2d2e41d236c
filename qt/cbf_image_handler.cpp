// cbf_image_handler.cpp — QImageIOHandler over the library's probe, decode
// and encode (see cbf_image_handler.h).
#include "qt/cbf_image_handler.h"

#include <QImageReader>
#include <QList>
#include <QSize>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <vector>

#include "cbf/cbf.h"
#include "cbf/cbf_encode.h"

namespace cbfqt {

namespace {

// From a sequential device the file's buffer starts this small and doubles
// as long as data keeps coming.
constexpr size_t kFirstSequentialCapacity = 64 * 1024;
// How long a sequential device that has nothing yet may keep us waiting
// for its next bytes.
constexpr int kReadyReadMilliseconds = 30000;
// A QImage row's bits, rounded up to 32, must fit in an int; Format_RGB888
// has 24 bits a pixel.
constexpr uint64_t kWidestQImage = (INT_MAX - 31) / 24;

bool Refuse(const QString& reason) {
  qWarning("Cannot read the CBF picture: %s", qUtf8Printable(reason));
  return false;
}
bool Refuse(cbf::CbfResult result) { return Refuse(QString::fromUtf8(cbf::CbfResultText(result))); }

bool RefuseToWrite(const QString& reason) {
  qWarning("Cannot write the CBF picture: %s", qUtf8Printable(reason));
  return false;
}
bool RefuseToWrite(cbf::CbfResult result) { return RefuseToWrite(QString::fromUtf8(cbf::CbfResultText(result))); }

// The device's first `size` bytes, or all it has, left to be read again.
// A sequential device may give them in pieces: each peek keeps what the
// last one took and asks for the rest.
QByteArray PeekHead(QIODevice* device, qint64 size) {
  QByteArray head = device->peek(size);
  while (head.size() < size) {
    const QByteArray more = device->peek(size);
    if (more.size() <= head.size() && !(device->isSequential() && device->waitForReadyRead(kReadyReadMilliseconds)))
      break;
    head = more.size() > head.size() ? more : head;
  }
  return head;
}

cbf::CbfResult ProbeDevice(QIODevice* device, cbf::CbfPicture* picture) {
  if (!device || !device->isReadable()) return cbf::CbfResult::NotCbf;
  const QByteArray head = PeekHead(device, static_cast<qint64>(cbf::kProbeSize));
  return cbf::ProbeCbf(reinterpret_cast<const uint8_t*>(head.constData()), static_cast<size_t>(head.size()), picture);
}

// Reads up to `size` bytes into `into`, waiting for a sequential device
// that has nothing yet. The bytes read: fewer than `size` at the device's
// end or on a read error.
size_t ReadUpTo(QIODevice* device, uint8_t* into, size_t size) {
  size_t got = 0;
  while (got < size) {
    const qint64 n = device->read(reinterpret_cast<char*>(into + got), static_cast<qint64>(size - got));
    if (n < 0) break;
    if (n == 0 && !(device->isSequential() && device->waitForReadyRead(kReadyReadMilliseconds))) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

// The picture's `fileBytes` bytes from the device's position, into
// `*bytes`: ShortStream when the device holds or gives fewer, OutOfMemory
// when the buffer cannot be had.
cbf::CbfResult ReadFileBytes(QIODevice* device, uint64_t fileBytes, std::vector<uint8_t>* bytes) {
  const bool sequential = device->isSequential();
  if (!sequential && static_cast<uint64_t>(std::max<qint64>(device->size() - device->pos(), 0)) < fileBytes)
    return cbf::CbfResult::ShortStream;
  if (fileBytes > SIZE_MAX) return cbf::CbfResult::OutOfMemory;
  const size_t wanted = static_cast<size_t>(fileBytes);
  size_t got = 0;
  try {
    bytes->resize(sequential ? std::min(wanted, kFirstSequentialCapacity) : wanted);
    for (;;) {
      got += ReadUpTo(device, bytes->data() + got, bytes->size() - got);
      if (got < bytes->size() || got == wanted) break;
      bytes->resize(std::min(wanted, got * 2));
    }
  } catch (const std::bad_alloc&) {
    return cbf::CbfResult::OutOfMemory;
  }
  return got == wanted ? cbf::CbfResult::Ok : cbf::CbfResult::ShortStream;
}

// Why a picture with pixels that the probe accepted cannot become a
// QImage, from its header alone; empty when it can.
QString HeaderRefusal(const cbf::CbfPicture& picture) {
  if (picture.header.width > kWidestQImage)
    return QStringLiteral("the picture is too wide for Qt (%1 pixels)").arg(picture.header.width);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  const int limit = QImageReader::allocationLimit();  // MiB; 0: none
  const uint64_t mebibytes = picture.bitsSize >> 20;
  if (limit > 0 && mebibytes > static_cast<uint64_t>(limit))
    return QStringLiteral("the picture needs %1 MiB, more than Qt's allocation limit of %2 MiB")
        .arg(mebibytes)
        .arg(limit);
#endif
  return QString();
}

}  // namespace

bool CbfImageHandler::CanRead(QIODevice* device) {
  cbf::CbfPicture picture;
  return ProbeDevice(device, &picture) == cbf::CbfResult::Ok;
}

bool CbfImageHandler::HasCbfMagic(QIODevice* device) {
  if (!device || !device->isReadable()) return false;
  const QByteArray magic = PeekHead(device, static_cast<qint64>(cbf::kMagicSize));
  return cbf::IsCbf(reinterpret_cast<const uint8_t*>(magic.constData()), static_cast<size_t>(magic.size()));
}

bool CbfImageHandler::canRead() const { return CanRead(device()); }

bool CbfImageHandler::read(QImage* image) {
  cbf::CbfPicture picture;
  const cbf::CbfResult probed = ProbeDevice(device(), &picture);
  if (probed != cbf::CbfResult::Ok) return Refuse(probed);
  const int width = picture.info.biWidth;
  const int height = picture.info.biHeight;
  const bool empty = width == 0 || height == 0;
  const QString refusal = empty ? QString() : HeaderRefusal(picture);
  if (!refusal.isEmpty()) return Refuse(refusal);

  std::vector<uint8_t> file;
  const cbf::CbfResult fileRead = ReadFileBytes(device(), picture.fileBytes, &file);
  if (fileRead != cbf::CbfResult::Ok) return Refuse(fileRead);
  if (empty) {
    // Decoded all the same, so that a damaged picture is refused for its damage.
    const cbf::CbfResult decoded = cbf::DecodeCbfInto(picture, file.data(), file.size(), nullptr, 0);
    if (decoded != cbf::CbfResult::Ok) return Refuse(decoded);
    return Refuse(QStringLiteral("the picture has no pixels (%1x%2)").arg(width).arg(height));
  }
  // A null QImage is one whose rows could not be had. The picture is
  // decoded straight into its top-down RGB888 rows.
  QImage decodedImage(width, height, QImage::Format_RGB888);
  if (decodedImage.isNull()) return Refuse(cbf::CbfResult::OutOfMemory);
  const cbf::CbfResult decoded = cbf::DecodeCbfRgbInto(picture, file.data(), file.size(), decodedImage.bits(),
                                                       static_cast<size_t>(decodedImage.bytesPerLine()),
                                                       static_cast<size_t>(decodedImage.sizeInBytes()));
  std::vector<uint8_t>().swap(file);
  if (decoded != cbf::CbfResult::Ok) return Refuse(decoded);
  *image = std::move(decodedImage);
  return true;
}

bool CbfImageHandler::write(const QImage& image) {
  const QByteArray subType = subType_.toUpper();
  if (!subType.isEmpty() && subType != "CBF1" && subType != "CBF3")
    return RefuseToWrite(QStringLiteral("unknown sub-type \"%1\" (CBF1 or CBF3)").arg(QString::fromLatin1(subType_)));
  if (image.isNull()) return RefuseToWrite(QStringLiteral("the picture is empty"));
  const cbf::CbfResult size =
      cbf::CheckPictureSize(static_cast<uint32_t>(image.width()), static_cast<uint32_t>(image.height()));
  if (size != cbf::CbfResult::Ok) return RefuseToWrite(size);
  if (subType == "CBF1" && (image.width() % 8 != 0 || image.height() % 8 != 0))
    return RefuseToWrite(QStringLiteral("CBF1 needs a width and height that are multiples of 8, and this "
                                        "picture is %1 x %2")
                             .arg(image.width())
                             .arg(image.height()));
  // Non-premultiplied: the colours as stored, the transparency dropped.
  const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
  if (rgba.isNull()) return RefuseToWrite(cbf::CbfResult::OutOfMemory);
  cbf::DibImage dib;
  const cbf::CbfResult stored = cbf::DibFromRgbRows(
      static_cast<uint32_t>(rgba.width()), static_cast<uint32_t>(rgba.height()), rgba.constBits(),
      static_cast<size_t>(rgba.bytesPerLine()), static_cast<size_t>(rgba.sizeInBytes()), cbf::RgbPixel::Rgba, &dib);
  if (stored != cbf::CbfResult::Ok) return RefuseToWrite(stored);

  cbf::EncodedBytes file;
  cbf::CbfResult encoded = cbf::CbfResult::Ok;
  if (subType.isEmpty())
    encoded = cbf::EncodeSmallerCbf(dib, {}, &file);
  else
    encoded = cbf::EncodeCbf(dib, subType == "CBF1" ? cbf::CbfVariant::Cbf1 : cbf::CbfVariant::Cbf3, {}, &file);
  if (encoded != cbf::CbfResult::Ok) return RefuseToWrite(encoded);
  if (device()->write(reinterpret_cast<const char*>(file.bytes.get()), static_cast<qint64>(file.size)) !=
      static_cast<qint64>(file.size))
    return RefuseToWrite(device()->errorString());
  return true;
}

bool CbfImageHandler::supportsOption(ImageOption option) const {
  return option == Size || option == ImageFormat || option == SubType || option == SupportedSubTypes;
}

QVariant CbfImageHandler::option(ImageOption option) const {
  switch (option) {
    case Size: {
      cbf::CbfPicture picture;
      if (ProbeDevice(device(), &picture) != cbf::CbfResult::Ok) return QVariant();
      return QSize(picture.info.biWidth, picture.info.biHeight);
    }
    case ImageFormat: return QImage::Format_RGB888;
    case SubType: return subType_;
    case SupportedSubTypes: return QVariant::fromValue(QList<QByteArray>{"CBF1", "CBF3"});
    default: return QVariant();
  }
}

void CbfImageHandler::setOption(ImageOption option, const QVariant& value) {
  if (option == SubType) subType_ = value.toByteArray();
}

}  // namespace cbfqt
