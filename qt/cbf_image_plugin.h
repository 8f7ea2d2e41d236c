// cbf_image_plugin.h — the Qt image-format plug-in (QImageIOPlugin) that
// gives every Qt program CbfImageHandler for the format "cbf": by the
// suffix .cbf, by the name "cbf", and by content (a header the library
// accepts). Its metadata (cbf.json) names the key "cbf" and the MIME type
// image/x-cbf.
//
// A device named "cbf" (by suffix or by the caller) but without the CBF
// magic is left to the other formats, so that a picture of another kind
// misnamed .cbf still opens; one with the magic but a damaged header comes
// here and gets the library's reason.
//
// The plug-in keeps no state of its own: Qt creates its one instance and
// each handler belongs to the QImageReader or QImageWriter it was made for.
#pragma once

#include <QImageIOPlugin>

namespace cbfqt {

class CbfImagePlugin : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "cbf.json")

 public:
  Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
  QImageIOHandler* create(QIODevice* device, const QByteArray& format = QByteArray()) const override;
};

}  // namespace cbfqt
