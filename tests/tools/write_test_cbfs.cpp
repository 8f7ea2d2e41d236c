// write_test_cbfs DIR: writes the CBF files that the command-line tests
// convert back and forth: each generated picture kind as CBF1 and CBF3,
// odd sizes, and header fields aux1/aux2 that are not zero.
#include <cstdio>
#include <string>
#include <vector>

#include "cbf/cbf_encode.h"
#include "platform/files.h"
#include "testsupport/pictures.h"

// Ends with 2 for a wrong argument count and 1 at the first picture that cannot be encoded or
// written. Files written before a failure stay in DIR.
int main(int argc, char** argv) {
  const std::vector<platform::Path> args = platform::ProgramArguments(argc, argv);
  if (args.size() != 1) {
    std::fputs("Usage: write_test_cbfs DIR\n", stderr);
    return 2;
  }
  struct Picture {
    pictures::PictureKind kind;
    uint32_t width, height;
    cbf::CbfVariant variant;
  };
  using pictures::PictureKind;
  // The CBF1 entries all have widths that are multiples of 8 (800, 64 and 8). The odd widths, 333
  // and 31, appear as CBF3 only, so keep to this when adding a row.
  const Picture kPictures[] = {
      {PictureKind::Photo, 800, 600, cbf::CbfVariant::Cbf1}, {PictureKind::Photo, 800, 600, cbf::CbfVariant::Cbf3},
      {PictureKind::Flat, 800, 600, cbf::CbfVariant::Cbf1},  {PictureKind::Flat, 800, 600, cbf::CbfVariant::Cbf3},
      {PictureKind::Noise, 64, 40, cbf::CbfVariant::Cbf1},   {PictureKind::Noise, 64, 40, cbf::CbfVariant::Cbf3},
      {PictureKind::Flat, 333, 77, cbf::CbfVariant::Cbf3},   {PictureKind::Photo, 31, 9, cbf::CbfVariant::Cbf3},
      {PictureKind::Photo, 8, 8, cbf::CbfVariant::Cbf1},
  };
  uint32_t index = 0;
  for (const Picture& p : kPictures) {
    const std::string name = std::string(pictures::KindName(p.kind)) + "-" + std::to_string(p.width) + "x" +
                             std::to_string(p.height) + (p.variant == cbf::CbfVariant::Cbf1 ? "-cbf1" : "-cbf3") +
                             ".cbf";
    cbf::EncodedBytes file;
    // Both values differ from file to file: the first gets 0x11223344 and 0xA0000000, the ninth
    // 0x1122334C and 0xA0000008.
    const cbf::EncodeOptions options{0x11223344u + index, 0xA0000000u | index};
    // Counted up before MakePicture is called, so the pictures get 1 to 9 while the options used 0
    // to 8. Moving this line changes the generated files.
    ++index;
    if (cbf::EncodeCbf(pictures::MakePicture(p.kind, p.width, p.height, index), p.variant, options, &file) !=
        cbf::CbfResult::Ok)
      return 1;
    std::string error;
    if (!platform::WriteFileAtomically(args[0] / name, {{file.bytes.get(), file.size}}, &error)) {
      std::fprintf(stderr, "write_test_cbfs: %s: %s\n", name.c_str(), error.c_str());
      return 1;
    }
  }
  return 0;
}
