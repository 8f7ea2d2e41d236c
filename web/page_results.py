"""Writes, as JSON, the Japanese of the texts that the page shows as the
tools give them: every entry of po/ja.po (argv[1]) used in cbf/ (the
library's results) or formats/png_* (the PNG reader's and writer's),
{ English: Japanese }, into argv[2]. Entries without a translation, fuzzy
ones and plural ones are left out, as msgfmt leaves them out."""
import ast
import json
import sys

catalogue = {}
for block in open(sys.argv[1], encoding="utf-8").read().split("\n\n"):
    lines = block.strip().splitlines()
    places = " ".join(line[2:] for line in lines if line.startswith("#:")).split()
    fuzzy = any(line.startswith("#,") and "fuzzy" in line for line in lines)
    fields, field = {}, None
    for line in lines:
        if line.startswith("#"):
            continue
        if line.startswith('"'):
            fields[field] += ast.literal_eval(line)
        else:
            field, text = line.split(" ", 1)
            fields[field] = ast.literal_eval(text)
    if fuzzy or "msgid_plural" in fields or "msgctxt" in fields or not fields.get("msgstr"):
        continue
    if any(place.startswith(("cbf/", "formats/png_")) for place in places):
        catalogue[fields["msgid"]] = fields["msgstr"]
with open(sys.argv[2], "w", encoding="utf-8") as out:
    json.dump(catalogue, out, ensure_ascii=False, indent=1, sort_keys=True)
