// same_decode.h — the library against the textbook decoder on one file.
#pragma once

#include <string>

#include "cbf/cbf.h"
#include "testsupport/test_streams.h"

namespace teststreams {

// Decodes `file` with the library (DecodeCbfFile, DecodeCbfInto into a block
// of exactly biSizeImage bytes, and DecodeCbfRgbInto into one of exactly
// RgbRowsSize bytes) on every code path this machine can
// run, and with the textbook decoder; all must agree on the result and, on
// Ok, on every byte. Returns the result.
cbf::CbfResult ExpectSameDecode(const Bytes& file, const std::string& what);

}  // namespace teststreams
