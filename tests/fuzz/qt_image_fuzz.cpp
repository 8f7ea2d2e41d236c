// Fuzz target: the Qt image handler (its Qt 6 build; the corpus is replayed
// through its Qt 5 build too) reading from a QBuffer and from sequential
// devices that give the input in pieces of 1, 7 and 4096 bytes (past its
// first 64 KiB, pieces of 64 KiB). Every read must end as the library says
// of the whole input: the library's pixels as top-down Format_RGB888 rows;
// or no picture and a warning that carries the library's reason, or the
// header's own (a picture too wide for a QImage, one without pixels). The
// Size option agrees with the header.
#include <QBuffer>
#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QSize>
#include <QtGlobal>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "cbf/cbf.h"
#include "qt/cbf_image_handler.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// Hands out its bytes at most `piece` at a time, as a pipe or socket may.
class PieceDevice : public QIODevice {
 public:
  PieceDevice(const QByteArray& data, qint64 piece) : data_(data), piece_(piece) {}
  bool isSequential() const override { return true; }

 protected:
  qint64 readData(char* into, qint64 size) override {
    const qint64 wanted = at_ < kSmallPiecesUpTo ? piece_ : kSmallPiecesUpTo;
    const qint64 n = std::min({size, wanted, static_cast<qint64>(data_.size()) - at_});
    std::memcpy(into, data_.constData() + at_, static_cast<size_t>(n));
    at_ += n;
    return n;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  static constexpr qint64 kSmallPiecesUpTo = 64 * 1024;
  QByteArray data_;
  qint64 piece_;
  qint64 at_ = 0;
};

std::string lastWarning;

void KeepWarning(QtMsgType, const QMessageLogContext&, const QString& message) { lastWarning = message.toStdString(); }

bool SamePixels(const QImage& image, const cbf::DibImage& dib) {
  const int width = dib.info.biWidth;
  const int height = dib.info.biHeight;
  if (image.width() != width || image.height() != height || image.format() != QImage::Format_RGB888) return false;
  const size_t stride = static_cast<size_t>(cbf::DibStride(static_cast<uint32_t>(width)));
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = image.constScanLine(y);
    const uint8_t* dibRow = dib.bits.get() + static_cast<size_t>(height - 1 - y) * stride;
    for (size_t x = 0; x < static_cast<size_t>(width) * 3; x += 3)
      if (row[x] != dibRow[x + 2] || row[x + 1] != dibRow[x + 1] || row[x + 2] != dibRow[x]) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qInstallMessageHandler(KeepWarning);
  cbf::CbfPicture picture;
  const cbf::CbfResult probed = cbf::ProbeCbf(data, std::min(size, cbf::kProbeSize), &picture);
  const bool headerHasPixels = probed == cbf::CbfResult::Ok && picture.info.biWidth > 0 && picture.info.biHeight > 0;
  const bool tooWide = headerHasPixels && picture.header.width > (INT_MAX - 31) / 24;
  if (!tooWide && TooBigToFuzz(data, size)) return 0;

  cbf::DibImage dib;
  const cbf::CbfResult decoded = tooWide ? cbf::CbfResult::Ok : cbf::DecodeCbfFile(data, size, &dib);
  const bool good = decoded == cbf::CbfResult::Ok && !tooWide && dib.info.biWidth > 0 && dib.info.biHeight > 0;
  const char* reason = tooWide                         ? "the picture is too wide for Qt"
                       : decoded == cbf::CbfResult::Ok ? "the picture has no pixels"
                                                       : cbf::CbfResultText(decoded);

  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
  for (qint64 piece : {qint64{0}, qint64{1}, qint64{7}, qint64{4096}}) {
    QBuffer buffer;
    buffer.setData(bytes);
    PieceDevice pieces(bytes, piece);
    QIODevice* device = piece == 0 ? static_cast<QIODevice*>(&buffer) : &pieces;
    FUZZ_REQUIRE(device->open(QIODevice::ReadOnly));
    cbfqt::CbfImageHandler handler;
    handler.setDevice(device);
    FUZZ_REQUIRE(handler.canRead() == (probed == cbf::CbfResult::Ok));
    const QSize size = handler.option(QImageIOHandler::Size).toSize();
    FUZZ_REQUIRE(probed == cbf::CbfResult::Ok ? size == QSize(picture.info.biWidth, picture.info.biHeight)
                                              : !size.isValid());
    lastWarning.clear();
    QImage image;
    const bool read = handler.read(&image);
    FUZZ_REQUIRE(read == good);
    if (good) {
      FUZZ_REQUIRE(SamePixels(image, dib));
    } else {
      FUZZ_REQUIRE(image.isNull());
      FUZZ_REQUIRE(lastWarning.find(std::string("Cannot read the CBF picture: ") + reason) != std::string::npos);
    }
  }
  qInstallMessageHandler(nullptr);
  return 0;
}
