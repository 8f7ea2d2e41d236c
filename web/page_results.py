"""Writes, as JSON, the Japanese of the texts that the page shows as the
tools give them, { English: Japanese }: the entries of the compiled
catalogue argv[1] (msgfmt's .mo of the entries of po/ja.po used in the
library's results and the PNG reader and writer, which web/build.sh picks
with msggrep), into argv[2]. msgfmt has left out untranslated and fuzzy
entries; plural ones, which the page does not show, are left out here."""
import gettext
import json
import sys

with open(sys.argv[1], "rb") as mo:
    entries = gettext.GNUTranslations(mo)._catalog
catalogue = {english: japanese for english, japanese in entries.items()
             if isinstance(english, str) and english and "\x00" not in english}
with open(sys.argv[2], "w", encoding="utf-8") as out:
    json.dump(catalogue, out, ensure_ascii=False, indent=1, sort_keys=True)
