// catalogue_data.h — the compiled catalogues inside a Windows program,
// one per language of po/LINGUAS, made at build time by
// po/embed_catalogues.cmake (target cbf_catalogues).
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

struct EmbeddedCatalogue {
  const wchar_t* language;  // "ja": a locale name that LocaleNameToLCID takes
  const uint8_t* bytes;     // a .mo file
  size_t size;
};

extern const EmbeddedCatalogue kCatalogues[];
extern const size_t kCatalogueCount;

}  // namespace platform
