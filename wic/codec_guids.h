// codec_guids.h — the identifiers the codec registers under: its decoder
// class, its container format and its vendor. Each is defined here and
// nowhere else; the registration writes them out as strings.
#pragma once

#include <guiddef.h>

namespace cbfwic {

// {EE1B63B0-4962-42C6-964A-FC478EE49EBC}
constexpr GUID kDecoderClsid = {0xee1b63b0, 0x4962, 0x42c6, {0x96, 0x4a, 0xfc, 0x47, 0x8e, 0xe4, 0x9e, 0xbc}};
// {7A18473B-E73C-4AFB-B269-53D511808ECF}
constexpr GUID kContainerFormatCbf = {0x7a18473b, 0xe73c, 0x4afb, {0xb2, 0x69, 0x53, 0xd5, 0x11, 0x80, 0x8e, 0xcf}};
// {8C8382B6-4556-4150-AC42-1B38EEDD01DB}
constexpr GUID kVendorCbfconv = {0x8c8382b6, 0x4556, 0x4150, {0xac, 0x42, 0x1b, 0x38, 0xee, 0xdd, 0x01, 0xdb}};

}  // namespace cbfwic
