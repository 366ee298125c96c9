#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora: the COLLADA documents written out in the tests, the example
scene and the assimp-testmodels documents; and the project's images. Usage: fuzz_seeds.py SOURCE_ROOT
OUT_FOLDER MAX_BYTES

OUT_FOLDER/document holds the documents as they are; OUT_FOLDER/import holds each one once with a
leading layout byte, the layouts taken in turn, since the import target reads its layout from it.
OUT_FOLDER/image holds every image file of the examples, the tests and the assimp test models (all its
formats, not only COLLADA's) up to MAX_BYTES, and small DDS and TIFF files of the layouts those readers
take, which the project has no file of."""
import hashlib
import pathlib
import re
import struct
import sys

RAW_STRING = re.compile(r'R"([A-Za-z_]{0,16})\((.*?)\)\1"', re.S)
# Adjacent ordinary string literals, which the compiler joins into one.
LITERALS = re.compile(r'"(?:[^"\\\n]|\\.)*"(?:\s*"(?:[^"\\\n]|\\.)*")*')
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
ENVELOPE = '<?xml version="1.0"?>\n<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">\n{}\n</COLLADA>\n'
ASSIMP = pathlib.Path("/usr/share/assimp/models/Collada")
ASSIMP_ALL = pathlib.Path("/usr/share/assimp/models")
IMAGE_SUFFIXES = {".png", ".jpg", ".jpeg", ".tga", ".bmp", ".gif", ".psd", ".hdr", ".pic", ".ppm", ".pgm", ".pnm",
                  ".dds", ".tif", ".tiff", ".webp", ".exr"}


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


def project_images(root):
    for folder in (root / "examples", root / "tests", ASSIMP_ALL):
        if folder.is_dir():
            for path in sorted(folder.rglob("*")):
                if path.suffix.lower() in IMAGE_SUFFIXES and path.is_file():
                    yield path.read_bytes()


def le32(*values):
    return b"".join(struct.pack("<I", v) for v in values)


def dds(width, height, pixel_format, data, dx10=None):
    header = le32(124, 0x1007, height, width, 0, 0, 1) + bytes(44) + pixel_format + le32(0x1000) + bytes(16)
    return b"DDS " + header + (le32(dx10, 3, 0, 1, 0) if dx10 is not None else b"") + data


def made_images():
    """DDS of each block kind, the DX10 header and masked pixels; TIFF of both byte orders, grey and RGB."""
    fourcc = lambda code: le32(32, 0x4) + code + bytes(20)
    block8 = bytes([0xE0, 0x07, 0x1F, 0x00, 0x1B, 0x6C, 0xB1, 0xE4])
    yield dds(4, 4, fourcc(b"DXT1"), block8)
    yield dds(5, 3, fourcc(b"DXT3"), bytes(range(16)) * 2)
    yield dds(4, 4, fourcc(b"DXT5"), bytes([255, 0]) + bytes(range(6)) + block8)
    yield dds(4, 4, fourcc(b"ATI1"), bytes([10, 200, 1, 2, 3, 4, 5, 6]))
    yield dds(4, 4, fourcc(b"ATI2"), bytes([10, 200, 1, 2, 3, 4, 5, 6]) * 2)
    yield dds(2, 2, fourcc(b"DX10"), bytes(range(16)), dx10=28)
    yield dds(2, 2, le32(32, 0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), bytes(range(16)))
    yield dds(3, 2, le32(32, 0x40, 0, 16, 0xF800, 0x07E0, 0x001F, 0), bytes(range(12)))
    yield dds(2, 2, le32(32, 0x20001, 0, 16, 0xFF, 0, 0, 0xFF00), bytes(range(8)))
    for order, pack in ((b"II*\0", "<"), (b"MM\0*", ">")):
        for samples in (1, 3):
            width, height = 3, 2
            pixels = bytes(range(width * height * samples))
            entries = [(256, 3, 1, width), (257, 3, 1, height), (258, 3, 1, 8), (259, 3, 1, 1),
                       (262, 3, 1, 2 if samples == 3 else 1), (273, 4, 1, 8), (277, 3, 1, samples),
                       (278, 3, 1, height), (279, 4, 1, len(pixels))]
            ifd_at = 8 + len(pixels)
            ifd = struct.pack(pack + "H", len(entries))
            for tag, kind, count, value in entries:
                field = struct.pack(pack + "H", value) + b"\0\0" if kind == 3 else struct.pack(pack + "I", value)
                ifd += struct.pack(pack + "HHI", tag, kind, count) + field
            yield order + struct.pack(pack + "I", ifd_at) + pixels + ifd + bytes(4)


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
    (out / "image").mkdir(parents=True, exist_ok=True)
    images = 0
    for data in list(project_images(root)) + list(made_images()):
        if len(data) > limit:
            continue
        (out / "image" / hashlib.sha1(data).hexdigest()).write_bytes(data)
        images += 1
    print(f"{images} seed images in {out / 'image'}")


if __name__ == "__main__":
    main()
