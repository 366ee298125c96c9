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

Usage: reference_pictures_test.py --scene-import PATH --viewer-script PATH --node PATH --chromium PATH
           --suite DIR --work DIR [--only TEXT ...] [--sheet DIR NAME ...]
A subset: --only TEXT (repeatable) or SCENE_CTS_ONLY="TEXT,TEXT", keeping the folders whose path holds one.
"""

import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import time
import xml.etree.ElementTree as ElementTree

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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--scene-import", required=True)
    parser.add_argument("--viewer-script", required=True)
    parser.add_argument("--node", required=True)
    parser.add_argument("--chromium", required=True)
    parser.add_argument("--suite", required=True)
    parser.add_argument("--work", required=True, help="folder for the exports, our pictures and results.json")
    parser.add_argument("--only", action="append", default=[])
    parser.add_argument("--sheet", nargs="+", metavar=("DIR", "NAME"),
                        help="write a contact sheet (reference | ours) of the named tests into DIR")
    args = parser.parse_args()
    only = args.only + [text for text in os.environ.get("SCENE_CTS_ONLY", "").split(",") if text]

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
        drawn = figures is not None and test["problem"] is None
        # Two empty silhouettes have no colours to differ.
        empty = drawn and figures["referenceShare"] == 0 and figures["oursShare"] == 0
        shape_agrees = drawn and figures["overlap"] >= MIN_OVERLAP
        colour_agrees = empty or (drawn and figures["colourDifference"] is not None
                                  and figures["colourDifference"] <= MAX_COLOUR_STEP)
        agrees = shape_agrees and colour_agrees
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
