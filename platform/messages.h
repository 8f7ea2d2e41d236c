// messages.h — the tools' words in the user's language, from one gettext
// catalogue (po/*.po, text domain "cbfconv").
//
// The texts in the sources are English and are the catalogue's keys
// (msgids). On Linux they are looked up through the C library's gettext,
// which picks the language from LANGUAGE, LC_ALL, LC_MESSAGES and LANG and
// reads <locale folder>/<language>/LC_MESSAGES/cbfconv.mo; the locale
// folder is the installation's, or CBFCONV_LOCALEDIR when it is set (the
// tests point it at the build's). On Windows, which has no gettext, the
// catalogues are compiled into the program (catalogue_data.h, made from
// the same .po files by msgfmt at build time) and the user's UI language
// (GetUserDefaultUILanguage) chooses one; see docs/translations.md.
//
// A text without a translation comes back as it is, so English is what a
// user without a catalogue reads. Translations are never format strings:
// a text's variable parts are {1}, {2}, ... filled in by Fill, so that a
// translation may order them as its language needs and no catalogue can
// make a program read arguments it was not given.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace platform {

// Chooses the user's language for the texts below. Called once at start,
// before any text is looked up and before any thread starts.
void StartMessages();

// `english` in the user's language; `english` itself when the catalogue
// has no translation. The result lives as long as the program.
const char* Translate(const char* english);

// The form of a text about `count` things: `one` or `many` in English,
// whatever the catalogue's language needs elsewhere.
const char* TranslatePlural(const char* one, const char* many, uint64_t count);

#ifdef _WIN32
// The language of the chosen catalogue as a LANGID for FormatMessage
// (the system's own texts), or 0 when the texts are English.
unsigned short CatalogueLanguage();
#endif

// `pattern` with {1} replaced by the first of `values`, {2} by the second,
// and so on; any other brace is kept as it is.
std::string Fill(const std::string& pattern, std::initializer_list<std::string> values);

}  // namespace platform

// The marks that xgettext looks for (po/update.sh): a text to translate
// where it is used, a text kept in English to be translated where it is
// shown, and a plural pair.
#define _(english) ::platform::Translate(english)
#define N_(english) english
#define P_(one, many, count) ::platform::TranslatePlural(one, many, count)
