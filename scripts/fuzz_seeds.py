#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora: the COLLADA documents written out in the tests, the example
scene and the assimp-testmodels documents. Usage: fuzz_seeds.py SOURCE_ROOT OUT_FOLDER MAX_BYTES

OUT_FOLDER/document holds the documents as they are; OUT_FOLDER/import holds each one once with a
leading layout byte, the layouts taken in turn, since the import target reads its layout from it."""
import hashlib
import pathlib
import re
import sys

RAW_STRING = re.compile(r'R"([A-Za-z_]{0,16})\((.*?)\)\1"', re.S)
# Adjacent ordinary string literals, which the compiler joins into one.
LITERALS = re.compile(r'"(?:[^"\\\n]|\\.)*"(?:\s*"(?:[^"\\\n]|\\.)*")*')
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
ENVELOPE = '<?xml version="1.0"?>\n<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">\n{}\n</COLLADA>\n'
ASSIMP = pathlib.Path("/usr/share/assimp/models/Collada")


def test_documents(root):
    for source in sorted((root / "tests").rglob("*")):
        if source.suffix not in (".cpp", ".h"):
            continue
        code = source.read_text(errors="replace")
        texts = [m.group(2) for m in RAW_STRING.finditer(code)]
        for m in LITERALS.finditer(RAW_STRING.sub("", code)):
            joined = "".join(LITERAL.findall(m.group(0)))
            texts.append(joined.encode().decode("unicode_escape", errors="replace"))
        for text in texts:
            if len(text) < 24 or "<" not in text:
                continue
            if "<COLLADA" in text:
                yield text.encode()
            elif re.search(r"<(library_|node|source|mesh|skin|animation|effect|geometry|visual_scene)", text):
                # Fragments the tests wrap in a document of their own.
                yield ENVELOPE.format(text).encode()


def files(root):
    yield (root / "examples" / "showcase.dae").read_bytes()
    if ASSIMP.is_dir():
        for path in sorted(ASSIMP.iterdir()):
            if path.suffix.lower() in (".dae", ".xml"):
                yield path.read_bytes()


def main():
    root, out, limit = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), int(sys.argv[3])
    (out / "document").mkdir(parents=True, exist_ok=True)
    (out / "import").mkdir(parents=True, exist_ok=True)
    count = 0
    for data in list(test_documents(root)) + list(files(root)):
        if len(data) + 1 > limit:
            continue
        name = hashlib.sha1(data).hexdigest()
        (out / "document" / name).write_bytes(data)
        (out / "import" / name).write_bytes(bytes([count % 4]) + data)
        count += 1
    print(f"{count} seed documents in {out}")


if __name__ == "__main__":
    main()
