// cbf_image_handler.h — reading and writing CBF pictures through Qt's
// QImageReader and QImageWriter (a QImageIOHandler).
//
// The same source builds against Qt 5 and Qt 6 (qt/CMakeLists.txt).
//
// Reading
// -------
// canRead() and the Size option look only at the header: they peek at the
// device's first cbf::kProbeSize bytes (peeking works on sequential devices
// too) and ask cbf::ProbeCbf. read() then takes the picture's
// picture.fileBytes bytes from the device, once: a device that tells its
// size and holds fewer is refused before anything is allocated; from a
// sequential one (a pipe, a socket) the buffer grows with what arrives, so
// a header cannot make it allocate much more than the device gives. The
// picture decodes straight into the QImage's own rows, top-down
// red-green-blue at its stride (Format_RGB888, cbf::DecodeCbfRgbInto).
//
// Memory: the file's bytes and the picture, never more. Under Qt 6 a
// picture larger than QImageReader::allocationLimit() is refused from its
// header, before its stream is read.
//
// Errors
// ------
// QImageReader asks canRead() before it takes a handler found by the file's
// suffix: a .cbf file whose header the probe refuses gets Qt's
// UnsupportedFormatError, unless the caller names the format "cbf"
// (QImageReader::setFormat), when read() gives the reason below.
// A file the library refuses, a device that ends early, a picture without
// pixels (width or height 0, valid for the library but not a QImage; a
// damaged one is refused for its damage first), one wider than a QImage
// can be and one above Qt 6's allocation limit give read() == false and no
// picture. QImageIOHandler has no way to hand a reason to QImageReader,
// whose errorString() is then Qt's own "Unable to read image data"; the
// reason (cbf::CbfResultText for the library's verdicts) goes to Qt's
// message handler as a warning: "Cannot read the CBF picture: REASON".
//
// Writing
// -------
// write() encodes the picture's colours (transparency is dropped, the
// colours staying as stored) with the library's encoder, the same bytes as
// bmp2cbf writes for the same pixels. The SubType option picks the variant:
// "CBF1" or "CBF3" (case does not matter); without one, the smaller of the
// two, CBF3 when the size is not a multiple of 8. A failure gives false and
// the warning "Cannot write the CBF picture: REASON"; nothing is written.
//
// Ownership: the device is the caller's (QImageIOHandler's); a read
// allocates only inside read() and keeps nothing after it.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QImageIOHandler>
#include <QVariant>

namespace cbfqt {

class CbfImageHandler : public QImageIOHandler {
 public:
  bool canRead() const override;
  bool read(QImage* image) override;
  bool write(const QImage& image) override;

  // Size (from the header), ImageFormat (Format_RGB888), SubType and
  // SupportedSubTypes ("CBF1", "CBF3").
  bool supportsOption(ImageOption option) const override;
  QVariant option(ImageOption option) const override;
  void setOption(ImageOption option, const QVariant& value) override;

  // True when the device's first bytes are a header the library accepts.
  // Peeks; the device's position stays where it was.
  static bool CanRead(QIODevice* device);
  // True when the device's first four bytes are "CBF1" or "CBF3".
  static bool HasCbfMagic(QIODevice* device);

 private:
  QByteArray subType_;  // empty: the smaller variant
};

}  // namespace cbfqt
