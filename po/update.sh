#!/usr/bin/env bash
# Makes po/cbfconv.pot from the marked texts of the sources and the manual
# pages (tools/man), and merges it
# into every catalogue of po/LINGUAS:
#   po/update.sh          rewrite cbfconv.pot and the .po files
#   po/update.sh --check  change nothing; fail when cbfconv.pot is not what
#                         the sources give, or a catalogue is invalid, lacks
#                         a text, or keeps one fuzzy or untranslated
set -euo pipefail
cd "$(dirname "$0")/.."
check=no
[ "${1:-}" = --check ] && check=yes

# The sources of the tools' texts: the tools, the picture-file formats, the
# platform library, and the library's result texts (CBF_TEXT).
sources() { ls tools/*.cpp tools/*.h formats/*.cpp formats/*.h platform/*.cpp platform/*.h cbf/*.cpp | LC_ALL=C sort; }

# The texts the programs print, then the paragraphs of the manual pages
# (po4a, which turns the .po file's translations into Japanese pages at
# build time: packaging/CMakeLists.txt).
make_pot() {
  local pot_work
  pot_work=$(mktemp -d)
  sources | xgettext --files-from=- --output="$pot_work/programs.pot" --language=C++ --from-code=UTF-8 \
    --keyword=_ --keyword=N_ --keyword=P_:1,2 --keyword=CBF_TEXT --add-comments=TRANSLATORS: \
    --package-name=cbfconv --copyright-holder="the cbfconv developers" --msgid-bugs-address=- --sort-by-file --no-wrap --add-location=file
  po4a-updatepo --format man --master-charset UTF-8 --master tools/man/cbf2bmp.1.in \
    --master tools/man/bmp2cbf.1.in --po "$pot_work/manual.pot" >/dev/null
  msgcat --use-first --no-wrap --output-file="$1" "$pot_work/programs.pot" "$pot_work/manual.pot"
  rm -rf "$pot_work"
  # No creation date: the file changes only when its texts do.
  sed -i '/^"POT-Creation-Date:/d' "$1"
  # The header of xgettext's template, said of this project.
  sed -i -e '1s/.*/# The texts of cbf2bmp and bmp2cbf and their manual pages, for translators./' \
    -e 's/^# Copyright (C) YEAR /# Copyright (C) /' -e '/^# FIRST AUTHOR <EMAIL@ADDRESS>, YEAR\.$/d' "$1"
}

if [ $check = no ]; then
  make_pot po/cbfconv.pot
  for language in $(grep -v '^#' po/LINGUAS); do
    msgmerge --quiet --update --backup=none --no-wrap po/"$language".po po/cbfconv.pot
  done
  exit 0
fi

status=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
make_pot "$work/cbfconv.pot"
if ! diff -u po/cbfconv.pot "$work/cbfconv.pot" >"$work/pot.diff"; then
  echo "po: po/cbfconv.pot is not what the sources give; run po/update.sh:" >&2
  cat "$work/pot.diff" >&2
  status=1
fi
for language in $(grep -v '^#' po/LINGUAS); do
  po=po/$language.po
  msgfmt --check --output-file=/dev/null "$po" || status=1
  # Every text of the sources, translated, none fuzzy, none left over.
  if ! msgcmp "$po" "$work/cbfconv.pot"; then status=1; fi
  untranslated=$(msgattrib --untranslated --no-obsolete "$po" | grep -c '^msgid ' || true)
  fuzzy=$(msgattrib --only-fuzzy --no-obsolete "$po" | grep -c '^msgid ' || true)
  if [ "$untranslated" -gt 0 ] || [ "$fuzzy" -gt 0 ]; then
    echo "po: $po has $untranslated untranslated and $fuzzy fuzzy texts" >&2
    msgattrib --untranslated "$po" >&2
    msgattrib --only-fuzzy "$po" >&2
    status=1
  fi
  # The same {N} fields in every translation as in its text.
  python3 - "$po" <<'PY' || status=1
import re, subprocess, sys
po = sys.argv[1]
out = subprocess.run(["msgexec", "-i", po, "sh", "-c", 'printf "%s\\0" "$MSGEXEC_MSGID"; cat; printf "\\0\\0"'],
                     capture_output=True, check=True).stdout.decode()
bad = 0
for entry in out.split("\0\0"):
    if "\0" not in entry:
        continue
    msgid, msgstr = entry.split("\0", 1)
    if msgid and set(re.findall(r"\{\d\}", msgid)) != (set(re.findall(r"\{\d\}", msgstr))) and msgstr:
        print(f"po: {po}: fields differ: {msgid!r} -> {msgstr!r}", file=sys.stderr)
        bad = 1
sys.exit(bad)
PY
done
[ $status -eq 0 ] && echo "po: catalogues complete and valid"
exit $status
