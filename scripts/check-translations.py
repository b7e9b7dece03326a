#!/usr/bin/env python3
"""Fails when a text the updater can show has no finished Polish translation.

    check-translations.py LUPDATE CATALOGUE.ts SOURCE_DIR...

Runs lupdate over the sources into a scratch catalogue to find every text the program translates,
then looks each up in the catalogue as the program does (a text with a comment falls back to the
entry without one). Each must have a finished translation that keeps
the source's %1..%9 place markers and its leading and trailing blanks (a text the program joins
to a name must not glue the two together).

It also fails for a reason given in words that bypasses the translator: an English phrase put
straight into a variable that carries a message or its reason (error, reason, errorText, ...),
which would show up as English inside a translated box.
"""
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET


def edges(text):
    return (text[: len(text) - len(text.lstrip())], text[len(text.rstrip()):])


def read(ts):
    """Yields ((context, source, comment), translation type, translation) for each message."""
    for context in ET.parse(ts).getroot().iter("context"):
        name = context.findtext("name")
        for message in context.iter("message"):
            translation = message.find("translation")
            kind = translation.get("type", "") if translation is not None else "unfinished"
            text = (translation.text or "") if translation is not None else ""
            yield (name, message.findtext("source", ""), message.findtext("comment", "")), kind, text


# A phrase (two words or more) assigned to a message or reason without tr().
UNTRANSLATED = re.compile(
    r"\b(?:reason|error|errorText|errorString|m_errorString|problem|message)\s*=\s*"
    r"(?:QStringLiteral|QLatin1String|QString::fromLatin1|QString)\(\s*\"([^\"]*)\"")
PHRASE = re.compile(r"[A-Za-z]{2,}\s+[A-Za-z]{2,}")


def untranslated_reasons(sources):
    for folder in sources:
        for base, _, files in os.walk(folder):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(base, name)
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                for match in UNTRANSLATED.finditer(text):
                    if PHRASE.search(match.group(1)):
                        line = text.count("\n", 0, match.start()) + 1
                        yield f"{path}:{line}: \"{match.group(1)}\" is shown untranslated"


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    lupdate, catalogue, sources = sys.argv[1], sys.argv[2], sys.argv[3:]
    # What the program can show: lupdate over the sources into an empty catalogue.
    with tempfile.TemporaryDirectory() as scratch:
        found = f"{scratch}/found.ts"
        run = subprocess.run([lupdate, "-silent", "-locations", "none", "-extensions",
                              "cpp,h,ui", *sources, "-ts", found],
                             capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit(f"lupdate failed:\n{run.stdout}{run.stderr}")
        shown = {key for key, _, _ in read(found)}

    translations = {key: (kind, text) for key, kind, text in read(catalogue)}

    def finished(key):
        kind, text = translations.get(key, ("unfinished", ""))
        return text if kind not in ("unfinished", "vanished", "obsolete") and text else None

    faults = list(untranslated_reasons(sources))
    for name, source, comment in sorted(shown):
        where = f"{name}: \"{source}\"" + (f" ({comment})" if comment else "")
        # At run time a lookup with a comment falls back to the entry without one.
        text = finished((name, source, comment)) or finished((name, source, ""))
        if text is None:
            faults.append(f"no finished Polish translation: {where}")
            continue
        if sorted(re.findall(r"%\d", source)) != sorted(re.findall(r"%\d", text)):
            faults.append(f"place markers differ: {where} -> \"{text}\"")
        if edges(source) != edges(text):
            faults.append(f"leading or trailing blanks differ: {where} -> \"{text}\"")
    for fault in faults:
        print(fault)
    if faults:
        sys.exit(f"{len(faults)} text(s) to translate in {catalogue}")
    print("every text has its Polish translation")


main()
