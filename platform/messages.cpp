// The tools' words: gettext on Linux, catalogues compiled in on Windows.
#include "platform/messages.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include "endian/le.h"
#include "platform/catalogue_data.h"
#else
#include <libintl.h>

#include <clocale>
#include <cstdlib>
#endif

namespace platform {

namespace {

constexpr const char* kDomain = "cbfconv";

#ifdef _WIN32

// A compiled catalogue (a .mo file, as msgfmt writes it on a little-endian
// machine): a header, then two tables of (length, offset) pairs, the
// msgids sorted by their bytes and their msgstrs in the same order. Each
// string ends with a zero byte that its length leaves out; a plural entry
// holds its forms one after the other, each ending with a zero byte.
class Catalogue {
 public:
  // False, and nothing kept, for bytes that are not a whole catalogue.
  bool Open(const uint8_t* bytes, size_t size) {
    constexpr uint32_t kMagic = 0x950412de;
    constexpr size_t kHeaderBytes = 28;
    if (size < kHeaderBytes || cbf::LoadLe32(bytes) != kMagic) return false;
    const uint64_t count = cbf::LoadLe32(bytes + 8);
    const uint64_t originals = cbf::LoadLe32(bytes + 12);
    const uint64_t translations = cbf::LoadLe32(bytes + 16);
    if (originals + count * 8 > size || translations + count * 8 > size) return false;
    for (uint64_t i = 0; i < 2 * count; ++i) {
      const uint8_t* entry = bytes + (i < count ? originals + i * 8 : translations + (i - count) * 8);
      const uint64_t length = cbf::LoadLe32(entry);
      const uint64_t offset = cbf::LoadLe32(entry + 4);
      if (offset + length >= size || bytes[offset + length] != 0) return false;
    }
    bytes_ = bytes;
    count_ = static_cast<size_t>(count);
    originals_ = bytes + originals;
    translations_ = bytes + translations;
    const char* header = Find("");
    oneForm_ = header != nullptr && std::strstr(header, "nplurals=1") != nullptr;
    return true;
  }

  // The translation of `msgid`, or null. A plural entry is found by its
  // singular msgid.
  const char* Find(const char* msgid) const {
    size_t low = 0;
    size_t high = count_;
    while (low < high) {
      const size_t middle = low + (high - low) / 2;
      const int order = std::strcmp(msgid, String(originals_, middle));
      if (order == 0) return String(translations_, middle);
      if (order < 0)
        high = middle;
      else
        low = middle + 1;
    }
    return nullptr;
  }

  // Form `count` of a plural entry's translation: the catalogue's only
  // form when its language has one (Plural-Forms: nplurals=1), else the
  // first for one thing and the second for any other number.
  const char* Form(const char* translation, uint64_t count) const {
    if (oneForm_ || count == 1) return translation;
    return translation + std::strlen(translation) + 1;
  }

 private:
  const char* String(const uint8_t* table, size_t i) const {
    return reinterpret_cast<const char*>(bytes_ + cbf::LoadLe32(table + i * 8 + 4));
  }

  const uint8_t* bytes_ = nullptr;
  size_t count_ = 0;
  const uint8_t* originals_ = nullptr;
  const uint8_t* translations_ = nullptr;
  bool oneForm_ = false;
};

Catalogue chosen;
bool haveCatalogue = false;
LANGID chosenLanguage = 0;

// The catalogue of the user's UI language, by its primary language: a
// Japanese catalogue serves every Japanese UI language.
void ChooseCatalogue() {
  const LANGID ui = GetUserDefaultUILanguage();
  for (size_t i = 0; i < kCatalogueCount; ++i) {
    const LCID lcid = LocaleNameToLCID(kCatalogues[i].language, 0);
    if (lcid == 0 || PRIMARYLANGID(LANGIDFROMLCID(lcid)) != PRIMARYLANGID(ui)) continue;
    haveCatalogue = chosen.Open(kCatalogues[i].bytes, kCatalogues[i].size);
    if (haveCatalogue) chosenLanguage = MAKELANGID(PRIMARYLANGID(ui), SUBLANG_DEFAULT);
    return;
  }
}

#endif

}  // namespace

void StartMessages() {
#ifdef _WIN32
  ChooseCatalogue();
#else
  // The character type too: the system's own texts (strerror) come in the
  // locale's encoding, and in a UTF-8 locale that is the tools' own.
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_MESSAGES, "");
  const char* folder = std::getenv("CBFCONV_LOCALEDIR");
  bindtextdomain(kDomain, folder != nullptr && *folder != '\0' ? folder : CBFCONV_LOCALEDIR);
  // The tools write UTF-8 whatever the locale's encoding.
  bind_textdomain_codeset(kDomain, "UTF-8");
#endif
}

const char* Translate(const char* english) {
#ifdef _WIN32
  const char* found = haveCatalogue && *english != '\0' ? chosen.Find(english) : nullptr;
  return found != nullptr ? found : english;
#else
  return *english != '\0' ? dgettext(kDomain, english) : english;
#endif
}

const char* TranslatePlural(const char* one, const char* many, uint64_t count) {
#ifdef _WIN32
  const char* found = haveCatalogue ? chosen.Find(one) : nullptr;
  if (found != nullptr) return chosen.Form(found, count);
  return count == 1 ? one : many;
#else
  return dngettext(kDomain, one, many, static_cast<unsigned long>(count));
#endif
}

#ifdef _WIN32
unsigned short CatalogueLanguage() { return chosenLanguage; }
#endif

std::string Fill(const std::string& pattern, std::initializer_list<std::string> values) {
  std::string text;
  for (size_t at = 0; at < pattern.size(); ++at) {
    const char c = pattern[at];
    if (c == '{' && at + 2 < pattern.size() && pattern[at + 2] == '}' && pattern[at + 1] >= '1' &&
        pattern[at + 1] <= '9') {
      const size_t n = static_cast<size_t>(pattern[at + 1] - '1');
      if (n < values.size()) {
        text += values.begin()[n];
        at += 2;
        continue;
      }
    }
    text += c;
  }
  return text;
}

}  // namespace platform
