#!/usr/bin/python3
"""Imports the conformance documents of tests/cts and compares what we draw with their reference pictures.

For every test folder (one with a Blessed/ reference picture) the document named after the folder is
imported in the hierarchy layout and exported as .glb; all exports are then drawn in one headless
Chromium by the viewer page's own script (tools/viewer/render_stills.mjs): through the document's camera
(the first whose name holds "testCamera", else the one on the node of that name, else the first, else a
framed view), at the reference's size, keeping the camera's horizontal field of view, lit by the
document's lights (a faint ambient light when it has none), on the reference's own background colour, at
animation time 0, as the suite's fixed-function renderer drew (see the still mode in viewer.js).

The two pictures are compared by silhouette (pixels that differ from each picture's own background) and
coarse colour (tools/viewer/compare_pictures.mjs). A document agrees when the silhouettes' intersection
over union is at least MIN_OVERLAP and the mean colours inside them differ by at most MAX_COLOUR_STEP in
every channel. Every document must agree except those in EXCEPTIONS (some of which must still agree in
shape); an exception that agrees after all is reported as well.

With --wild DIR instead of --suite, the real exporter files under DIR (tests/wild) are compared with a second
reading: each document's export and Assimp's glTF export of the same file (`assimp export FILE X.gltf`, its
buffer and images embedded) are drawn alike, without the documents' cameras, lights and highlights (a framed
front view lit from the eye, on a clear background), and must agree as above unless WILD_EXCEPTIONS gives the reason.

Usage: reference_pictures_test.py --scene-import PATH --viewer-script PATH --node PATH --chromium PATH
           (--suite DIR | --wild DIR [--assimp PATH]) --work DIR [--only TEXT ...] [--sheet DIR NAME ...]
A subset: --only TEXT (repeatable) or SCENE_CTS_ONLY="TEXT,TEXT", keeping the folders whose path holds one.
"""

import argparse
import base64
import concurrent.futures
import io
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import time
import urllib.parse
import xml.etree.ElementTree as ElementTree
import zlib

MIN_OVERLAP = 0.9
# Set halfway between two groups of a full run (Blinn-Phong still pictures): documents drawn right, whose
# shape agrees and whose colours follow the document, differed by at most 43 in a channel (a skinned tube
# the reference shades flat; next came 36, the textured duck, and 27, a broad highlight); documents whose
# colour is known to be lost differed by 49 and more (vertex colours the host cannot hold 49, transparency
# in an image's colours 53, zero normals 54, a lost parameter or texture 63-245).
MAX_COLOUR_STEP = 45

# Documents that cannot agree for a reason of the host's, or whose reference picture contradicts the
# document: folder (relative to the suite) -> (what is not compared, reason). "all": the document is not
# measured at all; "colour": its silhouette must still agree, only its colour is not compared.
HOST_HAS_NO_VERTEX_COLOURS = "its colours are vertex colours; the host's vertices have no colour"
HOST_HAS_NO_AMBIENT_COLOUR = ("lit by an ambient light through a material ambient colour unlike its diffuse one; "
                              "the host's materials have no ambient colour (ambient light lights the diffuse one)")
BACKS_WITHOUT_NORMALS = ("no normals, and its faces turn their backs to the camera (wound clockwise as seen from it): "
                         "each face's own normal, which the import gives it, points away from the light; the suite's "
                         "renderer lit them as if they faced it")
HOST_HAS_NO_COLOUR_TRANSPARENCY = ("its transparency is a texture's colour (RGB_ZERO); the host's fixed-function stages "
                                   "take transparency from a texture's alpha only, so it shows its constant opacity")
SUITE_CAMERA = "no camera in the document: the suite drew it through a camera and lights of its own"
EXCEPTIONS = {
    "collada_other/library_geometries/geometry/mesh/lines/seymour_plane_lines":
        ("all", "the document is lines; the host draws triangles only"),
    "collada_other/library_geometries/geometry/mesh/linestrips/collada_linestrips":
        ("all", "the document is line strips; the host draws triangles only"),
    "collada/library_cameras/camera/optics/orthographic/optics_orthographic_ymag_aspect_ratio":
        ("all", "an orthographic camera; the host has perspective cameras only"),
    "collada/library_geometries/geometry/mesh/_reference/_reference_input_order":
        ("colour", HOST_HAS_NO_VERTEX_COLOURS),
    "collada/library_geometries/geometry/mesh/_reference/_reference_multi_source":
        ("colour", HOST_HAS_NO_VERTEX_COLOURS),
    "collada/library_geometries/geometry/mesh/input/input_order": ("colour", HOST_HAS_NO_VERTEX_COLOURS),
    "collada/library_geometries/geometry/mesh/input/semantic_3_inputs_of_same_offset":
        ("colour", HOST_HAS_NO_VERTEX_COLOURS),
    "collada/library_geometries/geometry/mesh/vertices/input/multi_source": ("colour", HOST_HAS_NO_VERTEX_COLOURS),
    "collada/library_controllers/controller/morph/_reference/_reference_morph_different_target_vertices":
        ("colour", HOST_HAS_NO_VERTEX_COLOURS),
    "collada/library_controllers/controller/morph/_reference/_reference_morph_vertices_with_position_color":
        ("colour", HOST_HAS_NO_VERTEX_COLOURS),
    "collada/library_controllers/controller/morph/morph_different_target_vertices":
        ("colour", HOST_HAS_NO_VERTEX_COLOURS),
    "collada/library_lights/_reference/_reference_ambient_red_blue": ("colour", HOST_HAS_NO_AMBIENT_COLOUR),
    "collada/library_lights/_reference/_reference_ambient_white": ("colour", HOST_HAS_NO_AMBIENT_COLOUR),
    "collada/library_lights/ambient/ambient_3_lights": ("colour", HOST_HAS_NO_AMBIENT_COLOUR),
    "collada/library_lights/ambient/ambient_half_red_light": ("colour", HOST_HAS_NO_AMBIENT_COLOUR),
    "collada/library_lights/ambient/ambient_white_light": ("colour", HOST_HAS_NO_AMBIENT_COLOUR),
    "collada/library_effects/effect/profile_COMMON/technique/lambert/ambient/effect_lambert_ambient_param":
        ("colour", HOST_HAS_NO_AMBIENT_COLOUR),
    "collada/library_effects/effect/profile_COMMON/technique/blinn/ambient/effect_blinn_ambient_texture":
        ("colour", "its ambient colour is a texture; the host's materials have no ambient colour or ambient texture"),
    "collada/library_effects/effect/newparam/float3/one_to_one": ("colour", HOST_HAS_NO_AMBIENT_COLOUR),
    "collada/library_effects/effect/newparam/float4/one_to_one": ("colour", HOST_HAS_NO_AMBIENT_COLOUR),
    "collada/library_effects/effect/profile_COMMON/newparam/float3/one_to_one": ("colour", HOST_HAS_NO_AMBIENT_COLOUR),
    "collada/library_effects/effect/profile_COMMON/newparam/float4/one_to_one": ("colour", HOST_HAS_NO_AMBIENT_COLOUR),
    "collada/library_effects/effect/_reference/_reference_newparam/_reference_one_to_one":
        ("colour", HOST_HAS_NO_AMBIENT_COLOUR),
    "collada/library_effects/effect/_reference/_reference_newparam/_reference_mixed":
        ("colour", HOST_HAS_NO_AMBIENT_COLOUR),
    # The reference contradicts the document or COLLADA (each checked against the document's numbers).
    "collada/library_visual_scenes/visual_scene/node/asset/unit":
        ("all", "the node's <asset> declares a unit of 10 m and the reference draws the cone the node instances as "
                "if written in it, 1000 times larger; the geometry is written in <library_geometries> under the "
                "document's asset, in centimetres"),
    "collada/choices_of_libraries/multiple/library_controllers_skin":
        ("all", "the reference moves each skin by the node that holds it (group1's -50 and half size, group2's +50); "
                "COLLADA's skinning, the sum of weight x joint world x inverse bind x bind shape x vertex, does not "
                "apply that node, and Assimp's skinned vertices agree with ours vertex for vertex: both tubes stand "
                "where their joints put them"),
    "collada_other/library_cameras/camera/asset/unitandup_axis":
        ("all", "the camera's <asset> says Z_UP and the reference turns the camera a quarter about X the other way "
                "from COLLADA's Z_UP axes (right +X, up +Z, in -Y), so that its node's -90 degree turn cancels it; "
                "read by COLLADA's axes the camera looks away from the box"),
    "collada/library_geometries/geometry/mesh/polygons/2d_polygons":
        ("all", "a 150 cm square (X and Y only) 400 cm before a 37 degree camera spans 56% of the picture's width; "
                "the reference draws it over 52%"),
    "collada/library_geometries/geometry/mesh/triangles/2d_triangles":
        ("all", "a 150 cm square (X and Y only) 400 cm before a 37 degree camera spans 56% of the picture's width; "
                "the reference draws it over 52%"),
    "collada/library_geometries/geometry/mesh/polygons/multi_geometries_multi_polygons":
        ("all", "the scene places a box at x = +65 cm and a pyramid at x = -80 cm; the reference shows a box alone, "
                "left of centre"),
    "collada/library_visual_scenes/visual_scene/node/instance_geometry/bind_material/instance_material/"
    "instance_material_cube_with_6_materials":
        ("all", "the document's six triangles lie in one plane (z = 30 cm, three squares side by side); the "
                "reference shows a turned cube of six faces"),
    "collada/library_visual_scenes/visual_scene/node/instance_camera/10_instance_of_same_camera":
        ("all", "the testCamera 400 cm before the cube (12.6 cm scaled by 10, turned) with a 39.9 degree view sees it "
                "over 66% of the picture's width; the reference draws it over 14%, like no camera of the document "
                "(drawn through each of its ten cameras, the cube's silhouette overlaps the reference's by 0.05 at "
                "most)"),
    "collada/library_cameras/camera/optics/perspective/optics_perspective_xfov":
        ("all", "with the document's 50 degree xfov the long box's far end vanishes at 91% of the picture's width; "
                "the reference's edges meet beyond its right side (about 117%), as a view of about 32 degrees draws"),
    # COLLADA leaves it open, the suite's renderer chose otherwise.
    "collada/library_visual_scenes/visual_scene/node/_reference/_reference_cube_no_material":
        ("colour", "no material is bound, and COLLADA defines no default one: the suite's renderer drew white, the "
                   "importer's default material is a neutral grey"),
    "collada/choices_of_libraries/multiple/library_controllers_morph": ("colour", BACKS_WITHOUT_NORMALS),
    "collada/library_controllers/controller/morph/morph_one_target_relative": ("colour", BACKS_WITHOUT_NORMALS),
    "collada/library_controllers/controller/morph/morph_vertices_with_position_texture":
        ("colour", BACKS_WITHOUT_NORMALS),
    # What the host cannot hold.
    "collada/library_controllers/controller/skin/skin_4_influence":
        ("all", "its weights sum to as little as 0.54; the host's skinned vertices hold three weights and blend by "
                "what they leave of one as the fourth (Direct3D 9 vertex blending), so every vertex's weights sum to "
                "one, as the document library's reduction makes them: the tube then ends at 91% of the picture's "
                "width and 77% of its height. The reference ends it at 84% and 75%, which neither the weights as "
                "written (73%, 67%) nor the rest of one given to the bind pose (90%, 67%) give"),
    "collada/choices_of_libraries/multiple/library_images": ("colour", HOST_HAS_NO_COLOUR_TRANSPARENCY),
    "collada/library_effects/effect/_reference/_reference_twoImages": ("colour", HOST_HAS_NO_COLOUR_TRANSPARENCY),
    "collada/library_images/image/imageindifferentdir": ("colour", HOST_HAS_NO_COLOUR_TRANSPARENCY),
    # Drawn by the suite through its own camera and lights, which the test does not know.
    "collada/asset/unit/foot": ("all", SUITE_CAMERA),
    "collada/library_visual_scenes/visual_scene/asset/unit": ("all", SUITE_CAMERA),
    "collada_other/library_cameras/camera/asset/unit":
        ("colour", "the document has no light: the suite lit it with lights of its own"),
}

# Faults of ours not mended yet (the importer's or the test's own drawing): run and reported, not failed
# on. An entry that agrees fails the test, so that the list only shrinks; none is open now.
OPEN_FAULTS = {}

# Real exporter files whose picture cannot agree with Assimp's: path (relative to tests/wild) -> (what is not
# compared, reason). Where Assimp is the one that is wrong, the reason says how that is known.
WILD_EXCEPTIONS = {
    "aws-robotics+aws-robomaker-hospital-world/models/aws_robomaker_hospital_curtain_closed_01/meshes/"
    "aws_robomaker_hospital_curtain_closed_01_collision.dae":
        ("all", "Assimp cannot read it: it refuses <color> 0.30000 0.30000 0.30000 1</color> for its leading space. "
                "COLLADA's schema types a colour as a list of numbers (xs:list), whose white space XML Schema "
                "collapses, so the space is allowed; pycollada reads the emission as (0.3, 0.3, 0.3, 1), as we do"),
    "gazebosim+gz-common/test/data/missing_visual_scene.dae":
        ("all", "its <scene> names a visual scene that does not exist (the document's own comment says so): the "
                "import reports it and builds nothing, Assimp refuses the file; neither has anything to draw"),
    "Bunkerbewohner+ColladaXna/ColladaXna Standard Sample/ColladaXna Standard SampleContent/Marcus/marcus.dae":
        ("colour", "its diffuse image Fenix2.png is not in its repository (the import names it with the places it "
                   "searched): a colour texture whose image is missing leaves the host's neutral grey, Assimp's export "
                   "a white base colour"),
    "ethz-asl+rotors_simulator/rotors_gazebo/models/plane/meshes/body.dae":
        ("colour", "SketchUp writes 8640 of its 10419 triangles twice, front and back at the same place with opposite "
                   "normals (counted with pycollada); the pictures draw both sides of every face, so each pair ties in "
                   "depth and the copy drawn last shows: ours the back copies, lit from behind (dark), Assimp's the "
                   "front ones"),
    "pycollada+pycollada/collada/tests/data/tristrips.dae":
        ("colour", "its colour (blue) is a vertex colour; the host's vertices have no colour, and the material it names "
                   "is not in the document (the default grey)"),
}

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "viewer")


def find_tests(suite, only):
    """(name, document, reference) of every test folder, sorted by name."""
    tests = []
    for folder, subfolders, files in os.walk(suite):
        if os.path.basename(folder) != "Blessed":
            continue
        subfolders.clear()
        test_folder = os.path.dirname(folder)
        name = os.path.relpath(test_folder, suite).replace(os.sep, "/")
        if only and not any(text in name for text in only):
            continue
        pictures = sorted(f for f in files if f.lower().endswith(".png"))
        document = os.path.join(test_folder, os.path.basename(test_folder) + ".dae")
        if len(pictures) != 1 or not os.path.isfile(document):
            tests.append({"name": name, "document": document, "reference": None,
                          "problem": "the folder needs one reference picture and a document named after it"})
            continue
        tests.append({"name": name, "document": document, "reference": os.path.join(folder, pictures[0]),
                      "problem": None})
    return sorted(tests, key=lambda test: test["name"])


def written_vertical_fov(document):
    """The vertical field of view in degrees when every perspective camera of the document gives only <yfov>, else
    None. The suite's renderer kept the field the document writes: a picture of another shape than such a camera's
    keeps its vertical view, as the references of the documents with an aspect ratio of 1.5 show."""
    try:
        root = ElementTree.parse(document).getroot()
    except (ElementTree.ParseError, OSError):
        return None
    namespace = root.tag[:root.tag.index("}") + 1] if root.tag.startswith("{") else ""
    views = set()
    for perspective in root.iter(namespace + "perspective"):
        xfov = perspective.find(namespace + "xfov")
        yfov = perspective.find(namespace + "yfov")
        if xfov is not None or yfov is None:
            return None
        try:
            views.add(float(yfov.text))
        except (TypeError, ValueError):
            return None
    return views.pop() if len(views) == 1 else None


def test_camera_place(document):
    """The place, among the cameras of the scene in document order, of the one on the node named testCamera, or
    None. The host names a camera after the COLLADA camera, not its node, so the name alone may not tell it."""
    try:
        root = ElementTree.parse(document).getroot()
    except (ElementTree.ParseError, OSError):
        return None
    namespace = root.tag[:root.tag.index("}") + 1] if root.tag.startswith("{") else ""
    scene = root.find("%sscene/%sinstance_visual_scene" % (namespace, namespace))
    if scene is None:
        return None
    wanted = scene.get("url", "").lstrip("#")
    place = 0
    for visual_scene in root.iter(namespace + "visual_scene"):
        if visual_scene.get("id") != wanted:
            continue
        def walk(node):
            nonlocal place
            for child in node:
                if child.tag == namespace + "instance_camera":
                    names = (node.get("name") or "") + " " + (node.get("id") or "")
                    if "testcamera" in names.lower():
                        return place
                    place += 1
                elif child.tag == namespace + "node":
                    found = walk(child)
                    if found is not None:
                        return found
            return None
        return walk(visual_scene)
    return None


def node_lines(node, script, arguments):
    run = subprocess.run([node, os.path.join(TOOLS, script)] + arguments, capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (script, run.returncode, run.stderr.strip()))
    return [json.loads(line) for line in run.stdout.splitlines() if line.startswith("{")]


def import_document(scene_import, test, glb):
    try:
        run = subprocess.run([scene_import, test["document"], "--type", "hierarchy", "--format", "summary",
                              "--export", glb], capture_output=True, text=True, timeout=300)
    except subprocess.TimeoutExpired:
        return "scene-import ran for more than 300 s"
    if run.returncode != 0 or not os.path.isfile(glb):
        message = (run.stdout + run.stderr).strip().splitlines()
        return "scene-import exit %d: %s" % (run.returncode, " | ".join(message[-3:]))
    return None


def file_stem(name):
    return re.sub(r"[^A-Za-z0-9_.-]", "_", name.replace("/", "__"))


def agreement(figures):
    """(silhouettes agree, the pictures agree) for one comparison's figures, or None when not drawn."""
    drawn = figures is not None
    # Two empty silhouettes have no colours to differ.
    empty = drawn and figures["referenceShare"] == 0 and figures["oursShare"] == 0
    shape_agrees = drawn and figures["overlap"] >= MIN_OVERLAP
    colour_agrees = empty or (drawn and figures["colourDifference"] is not None
                              and figures["colourDifference"] <= MAX_COLOUR_STEP)
    return shape_agrees, shape_agrees and colour_agrees


def read_glb(path):
    """The JSON and the binary chunk of a .glb."""
    with open(path, "rb") as glb:
        data = glb.read()
    magic, _, length = struct.unpack_from("<4sII", data, 0)
    if magic != b"glTF":
        raise ValueError("not a .glb")
    at, document, binary = 12, None, b""
    while at + 8 <= min(length, len(data)):
        size, kind = struct.unpack_from("<II", data, at)
        chunk = data[at + 8:at + 8 + size]
        if kind == 0x4E4F534A:
            document = json.loads(chunk.decode("utf-8"))
        elif kind == 0x004E4942:
            binary = chunk
        at += 8 + size
    return document, binary


def write_glb(path, document, binary):
    text = json.dumps(document).encode("utf-8")
    text += b" " * (-len(text) % 4)
    binary += b"\0" * (-len(binary) % 4)
    chunks = struct.pack("<II", len(text), 0x4E4F534A) + text
    if binary:
        chunks += struct.pack("<II", len(binary), 0x004E4942) + binary
    with open(path, "wb") as glb:
        glb.write(struct.pack("<4sII", b"glTF", 2, 12 + len(chunks)) + chunks)


def drawn_alike(document):
    """Both readings drawn alike: the framed front view lit from the eye, whatever cameras and lights the
    document has, and diffuse light only (the two exports state lights' strengths and shininess differently:
    ours as a Blinn-Phong power, Assimp's as specular-glossiness)."""
    for material in document.get("materials", []):
        for extension in ("KHR_materials_specular", "KHR_materials_pbrSpecularGlossiness"):
            material.get("extensions", {}).pop(extension, None)
    for key in ("extensionsUsed", "extensionsRequired"):
        if key in document:
            document[key] = [name for name in document[key]
                             if name not in ("KHR_materials_specular", "KHR_materials_pbrSpecularGlossiness")]
    document.pop("cameras", None)
    for node in document.get("nodes", []):
        if not isinstance(node, dict):
            continue
        node.pop("camera", None)
        node.get("extensions", {}).pop("KHR_lights_punctual", None)
        if node.get("extras", {}).get("ambient") is not None:
            node["extras"].pop("ambient")
    document.get("extensions", {}).pop("KHR_lights_punctual", None)
    for key in ("extensionsUsed", "extensionsRequired"):
        if key in document:
            document[key] = [name for name in document[key] if name != "KHR_lights_punctual"]


def png_of_one_white_pixel():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"\0\xff\xff\xff")) + chunk(b"IEND", b""))


def image_for_page(path):
    """(bytes, mime type) of an image file as a page shows it: PNG and JPEG as they are, other formats converted
    to PNG where Pillow reads them; None when it cannot be had."""
    try:
        with open(path, "rb") as image:
            data = image.read()
    except OSError:
        return None
    if data.startswith(b"\x89PNG"):
        return data, "image/png"
    if data.startswith(b"\xff\xd8"):
        return data, "image/jpeg"
    try:
        from PIL import Image
        out = io.BytesIO()
        Image.open(io.BytesIO(data)).save(out, "PNG")
        return out.getvalue(), "image/png"
    except Exception:
        return None


def assimp_glb(assimp, document, work, stem):
    """Assimp's glTF export of the document as one .glb for the page (its buffer and images embedded, images
    named as Assimp writes them: relative to the document); (path, notes) or (None, why)."""
    gltf = os.path.join(work, stem + ".gltf")
    try:
        run = subprocess.run([assimp, "export", document, gltf, "-f", "gltf2"], capture_output=True, text=True,
                             timeout=300)
    except subprocess.TimeoutExpired:
        return None, "assimp ran for more than 300 s"
    if run.returncode != 0 or not os.path.isfile(gltf):
        return None, "assimp export failed (%d): %s" % (run.returncode, (run.stdout + run.stderr).strip()[-300:])
    with open(gltf) as text:
        model = json.load(text)
    binary = b""
    buffers = model.get("buffers", [])
    if buffers:
        with open(os.path.join(work, urllib.parse.unquote(buffers[0]["uri"])), "rb") as data:
            binary = data.read()
    notes = []
    views = model.setdefault("bufferViews", [])
    for image in model.get("images", []):
        uri = urllib.parse.unquote(image.pop("uri", ""))
        path = uri if os.path.isabs(uri) else os.path.join(os.path.dirname(document), uri.replace("\\", "/"))
        found = image_for_page(path) if uri else None
        if found is None:
            notes.append("Assimp's image %s cannot be had; drawn without it" % uri)
            found = (png_of_one_white_pixel(), "image/png")
        binary += b"\0" * (-len(binary) % 4)
        views.append({"buffer": 0, "byteOffset": len(binary), "byteLength": len(found[0])})
        binary += found[0]
        image["bufferView"] = len(views) - 1
        image["mimeType"] = found[1]
    model["buffers"] = [{"byteLength": len(binary) + (-len(binary) % 4)}] if binary else []
    drawn_alike(model)
    glb = os.path.join(work, stem + ".glb")
    write_glb(glb, model, binary)
    return glb, notes


def main_wild(args, only):
    """The wild documents against Assimp's reading of them; the exit status as main()'s."""
    documents = []
    for folder, _, files in os.walk(args.wild):
        for name in files:
            if name.lower().endswith(".dae"):
                relative = os.path.relpath(os.path.join(folder, name), args.wild).replace(os.sep, "/")
                if not only or any(text in relative for text in only):
                    documents.append({"name": relative, "document": os.path.join(folder, name), "problem": None})
    documents.sort(key=lambda test: test["name"])
    if not documents:
        print("no document found in %s%s" % (args.wild, " matching %s" % only if only else ""))
        return 1
    for sub in ("glb", "ours", "assimp"):
        os.makedirs(os.path.join(args.work, sub), exist_ok=True)
    started = time.monotonic()

    def run_imports(test):
        stem = file_stem(test["name"])
        test["glb"] = os.path.join(args.work, "glb", stem + ".glb")
        test["ours"] = os.path.join(args.work, "ours", stem + ".png")
        test["reference"] = os.path.join(args.work, "assimp", stem + ".png")
        for stale in (test["glb"], test["ours"], test["reference"]):
            if os.path.exists(stale):
                os.remove(stale)
        test["problem"] = import_document(args.scene_import, test, test["glb"])
        if test["problem"] is None:
            document, binary = read_glb(test["glb"])
            drawn_alike(document)
            write_glb(test["glb"], document, binary)
        test["assimpGlb"], notes = assimp_glb(args.assimp, test["document"], os.path.join(args.work, "assimp"), stem)
        if test["assimpGlb"] is None:
            test["problem"] = test["problem"] or notes
            notes = []
        test["notes"] = notes

    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        list(pool.map(run_imports, documents))
    jobs = []
    for test in documents:
        if test["problem"]:
            continue
        for glb, picture in ((test["glb"], test["ours"]), (test["assimpGlb"], test["reference"])):
            jobs.append({"glb": glb, "picture": picture, "width": 480, "height": 360, "camera": "",
                         "background": [0, 0, 0, 0], "ambient": 0})
    jobs_path = os.path.join(args.work, "jobs.json")
    with open(jobs_path, "w") as out:
        json.dump(jobs, out, indent=1)
    renders = {line["picture"]: line for line in
               node_lines(args.node, "render_stills.mjs", [args.chromium, args.viewer_script, jobs_path])}
    pairs = []
    for test in documents:
        if test["problem"]:
            continue
        for picture in (test["ours"], test["reference"]):
            render = renders.get(picture)
            if render is None or render["error"] or not os.path.isfile(picture):
                test["problem"] = "not drawn: %s" % (render["error"] if render else "no answer from the renderer")
        if not test["problem"]:
            pairs += [test["reference"], test["ours"]]
    comparisons = {line["ours"]: line for line in node_lines(args.node, "compare_pictures.mjs", ["compare"] + pairs)} \
        if pairs else {}

    agreed = failed = held = waived_agreeing = 0
    results = []
    for test in documents:
        figures = comparisons.get(test["ours"]) if not test["problem"] else None
        shape_agrees, agrees = agreement(figures)
        waived, reason = WILD_EXCEPTIONS.get(test["name"], (None, None))
        if figures:
            detail = "overlap %.3f, colour Assimp %s ours %s (step %s), silhouette %.1f%% / %.1f%%" % (
                figures["overlap"], figures["referenceColour"], figures["oursColour"], figures["colourDifference"],
                100 * figures["referenceShare"], 100 * figures["oursShare"])
        else:
            detail = test["problem"]
        if test["notes"]:
            detail += "; " + "; ".join(test["notes"])
        results.append({"name": test["name"], "agrees": agrees, "exception": reason, "waived": waived,
                        "problem": test["problem"], "figures": figures, "notes": test["notes"],
                        "ours": test["ours"], "reference": test["reference"]})
        if waived and agrees:
            waived_agreeing += 1
            print("EXCEPTION AGREES %s (listed: %s): %s" % (test["name"], reason, detail))
        elif waived == "all" or (waived == "colour" and shape_agrees):
            held += 1
        elif agrees:
            agreed += 1
        else:
            failed += 1
            print("FAIL %s: %s%s" % (test["name"], detail, " (its colour is not compared: %s)" % reason if waived else ""))
    with open(os.path.join(args.work, "results.json"), "w") as out:
        json.dump(results, out, indent=1)
    if args.sheet:
        chosen = [r for name in args.sheet[1:] for r in results if name in r["name"] and r["figures"]]
        os.makedirs(args.sheet[0], exist_ok=True)
        for result in chosen:
            node_lines(args.node, "compare_pictures.mjs", ["sheet", os.path.join(
                args.sheet[0], file_stem(result["name"].split("/")[-1]) + ".png"), "200",
                result["reference"], result["ours"]])
    print("took %.0f s" % (time.monotonic() - started))
    print("%d agree with Assimp, %d failed, %d in the table (%d listed that agree after all)" % (
        agreed, failed, held, waived_agreeing))
    print("agree: %d of %d" % (agreed + waived_agreeing, len(documents)))
    return 1 if failed or waived_agreeing else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--scene-import", required=True)
    parser.add_argument("--viewer-script", required=True)
    parser.add_argument("--node", required=True)
    parser.add_argument("--chromium", required=True)
    parser.add_argument("--suite")
    parser.add_argument("--wild", help="real exporter files, compared with Assimp's export of each")
    parser.add_argument("--assimp", default=shutil.which("assimp") or "assimp")
    parser.add_argument("--work", required=True, help="folder for the exports, our pictures and results.json")
    parser.add_argument("--only", action="append", default=[])
    parser.add_argument("--sheet", nargs="+", metavar=("DIR", "NAME"),
                        help="write a contact sheet (reference | ours) of the named tests into DIR")
    args = parser.parse_args()
    only = args.only + [text for text in os.environ.get("SCENE_CTS_ONLY", "").split(",") if text]
    if args.wild:
        return main_wild(args, only)
    if not args.suite:
        parser.error("one of --suite and --wild is needed")

    tests = find_tests(args.suite, only)
    if not tests:
        print("no test folder found in %s%s" % (args.suite, " matching %s" % only if only else ""))
        return 1
    for sub in ("glb", "ours"):
        os.makedirs(os.path.join(args.work, sub), exist_ok=True)

    started = time.monotonic()
    ready = [test for test in tests if test["reference"]]
    backgrounds = {line["picture"]: line for line in
                   node_lines(args.node, "compare_pictures.mjs", ["background"] + [t["reference"] for t in ready])}

    def run_import(test):
        test["glb"] = os.path.join(args.work, "glb", file_stem(test["name"]) + ".glb")
        test["ours"] = os.path.join(args.work, "ours", file_stem(test["name"]) + ".png")
        for stale in (test["glb"], test["ours"]):
            if os.path.exists(stale):
                os.remove(stale)
        test["problem"] = import_document(args.scene_import, test, test["glb"])

    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        list(pool.map(run_import, ready))

    imported = time.monotonic()
    jobs = []
    for test in ready:
        if test["problem"]:
            continue
        picture = backgrounds[test["reference"]]
        jobs.append({"glb": test["glb"], "picture": test["ours"], "width": picture["width"],
                     "height": picture["height"], "camera": "testCamera",
                     "cameraIndex": test_camera_place(test["document"]),
                     "verticalFov": written_vertical_fov(test["document"]),
                     "background": [value / 255 for value in picture["background"]], "ambient": 0.2})
    jobs_path = os.path.join(args.work, "jobs.json")
    with open(jobs_path, "w") as out:
        json.dump(jobs, out, indent=1)
    renders = {line["picture"]: line for line in
               node_lines(args.node, "render_stills.mjs", [args.chromium, args.viewer_script, jobs_path])}

    rendered = time.monotonic()
    pairs = []
    for test in ready:
        if test["problem"]:
            continue
        render = renders.get(test["ours"])
        test["camera"] = render["camera"] if render else None
        if render is None or render["error"] or not os.path.isfile(test["ours"]):
            test["problem"] = "not drawn: %s" % (render["error"] if render else "no answer from the renderer")
            continue
        pairs += [test["reference"], test["ours"]]
    comparisons = {line["ours"]: line for line in node_lines(args.node, "compare_pictures.mjs", ["compare"] + pairs)} \
        if pairs else {}

    agreed = failed = exceptions_agreeing = exceptions_held = open_held = 0
    results = []
    for test in tests:
        figures = comparisons.get(test.get("ours"))
        shape_agrees, agrees = agreement(figures if test["problem"] is None else None)
        waived, reason = EXCEPTIONS.get(test["name"], (None, None))
        if figures:
            detail = "overlap %.3f, colour reference %s ours %s (step %s), silhouette %.1f%% / %.1f%%, camera %s" % (
                figures["overlap"], figures["referenceColour"], figures["oursColour"], figures["colourDifference"],
                100 * figures["referenceShare"], 100 * figures["oursShare"], test.get("camera") or "framed view")
        else:
            detail = test["problem"]
        results.append({"name": test["name"], "agrees": agrees, "exception": reason, "waived": waived,
                        "problem": test["problem"], "figures": figures, "camera": test.get("camera"),
                        "ours": test.get("ours"), "reference": test["reference"]})
        open_fault = OPEN_FAULTS.get(test["name"])
        if open_fault and agrees:
            exceptions_agreeing += 1
            print("OPEN FAULT AGREES %s (listed: %s): %s" % (test["name"], open_fault, detail))
        elif open_fault:
            open_held += 1
            print("OPEN FAULT %s (%s): %s" % (test["name"], open_fault, detail))
        elif waived and agrees:
            exceptions_agreeing += 1
            print("EXCEPTION AGREES %s (listed: %s): %s" % (test["name"], reason, detail))
        elif waived == "all" or (waived == "colour" and shape_agrees):
            exceptions_held += 1
        elif agrees:
            agreed += 1
        else:
            failed += 1
            waiver = " (its colour is not compared: %s)" % reason if waived else ""
            print("FAIL %s: %s%s" % (test["name"], detail, waiver))
    with open(os.path.join(args.work, "results.json"), "w") as out:
        json.dump(results, out, indent=1)

    if args.sheet:
        chosen = [r for name in args.sheet[1:] for r in results if r["name"] == name and r["ours"]]
        os.makedirs(args.sheet[0], exist_ok=True)
        for result in chosen:
            if os.path.isfile(result["ours"]):
                node_lines(args.node, "compare_pictures.mjs", ["sheet", os.path.join(
                    args.sheet[0], file_stem(result["name"].split("/")[-1]) + ".png"), "160",
                    result["reference"], result["ours"]])

    total = len(tests)
    print("took %.0f s: imports %.0f s, drawing %.0f s, comparing %.0f s" % (
        time.monotonic() - started, imported - started, rendered - imported, time.monotonic() - rendered))
    print("%d passed, %d failed, %d exceptions, %d open faults (%d listed that agree after all)" % (
        agreed, failed, exceptions_held, open_held, exceptions_agreeing))
    print("agree: %d of %d" % (agreed + exceptions_agreeing, total))
    return 1 if failed or exceptions_agreeing else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except RuntimeError as error:
        # Node.js, Chromium or a script of tools/viewer failed as a whole: no document can be judged.
        print("cannot compare the pictures: %s" % error)
        sys.exit(1)
