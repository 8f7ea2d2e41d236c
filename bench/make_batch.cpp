// make_batch DIR COUNT: writes COUNT full-HD CBF pictures into DIR, the
// batch that jobs_bench.sh converts: photo-like, flat-colour and noise, CBF1
// and CBF3 in turn, each picture drawn once and written under many names.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cbf/cbf_encode.h"
#include "testsupport/encoded_file.h"
#include "testsupport/pictures.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_batch DIR COUNT\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int count = std::atoi(argv[2]);
  std::vector<std::vector<uint8_t>> files;
  for (pictures::PictureKind kind :
       {pictures::PictureKind::Photo, pictures::PictureKind::Flat, pictures::PictureKind::Noise}) {
    const cbf::DibImage picture = pictures::MakePicture(kind, 1920, 1080, 1);
    for (cbf::CbfVariant variant : {cbf::CbfVariant::Cbf1, cbf::CbfVariant::Cbf3}) {
      files.emplace_back();
      if (cbftest::EncodeCbfBytes(picture, variant, {}, &files.back()) != cbf::CbfResult::Ok) return 1;
    }
  }
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/picture-%02d.cbf", i);
    const std::vector<uint8_t>& file = files[i % files.size()];
    std::ofstream(dir + name, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
  }
  return 0;
}
