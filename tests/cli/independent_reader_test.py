#!/usr/bin/python3
"""Compares scene-import's merged layout with two independent COLLADA readers, pycollada and Assimp.

For every document given (files, or folders searched for .dae documents and .zae archives, their
subfolders too) and for generated grid documents, the readers are asked the same questions.

pycollada, corner by corner: every triangle of the scene as its three corners (position, normal, first
texture coordinate set, and the image the triangle is textured with, see `image_key`) in host space
(left-handed, Y up, lengths in metres, texture v turned to 1 - v), compared with the merged layout's
triangles as multisets within a tolerance (see `compare_corners`);
also how many lights and cameras the scene places. Assimp (`assimp info`, Debian's assimp-utils): how
many triangles the scene holds, counting each of its triangle meshes once for every node that places it,
as the merged layout does. A generated grid must also come out with exactly its distinct vertex count.

pycollada reads the document's numbers; where the document asks for more than reading them (a node's
transform applied to its normals, a skin's joints), this script does the arithmetic from pycollada's
numbers itself rather than take pycollada's shortcut (see `oracle_answers`). A triangle's image is the one
pycollada's material bindings lead to; which texture the host's first stage takes, and whether its file is
found, follow the import's own rules (`first_stage_image`, `image_found`).

Three lists say where a comparison is known to fail, each entry with its reason: ORACLE_ERRORS, where
pycollada reads a document wrongly or cannot read it; ASSIMP_ERRORS, where Assimp does; EXPECTED_FAULTS,
where the merged layout is wrong and the fault is not mended yet. A listed answer is not failed on, but
an entry that no longer differs fails the test, so that the lists only shrink. Every document must be
compared by at least one reader.

Usage: independent_reader_test.py --scene-import PATH [--generate-document PATH] [--assimp PATH]
                                  [--jobs N] [--only TEXT] [--list] DOCUMENT_OR_FOLDER...
"""

import argparse
import concurrent.futures
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import traceback
import types
import urllib.parse
import zipfile
import zlib

import numpy

import collada
import collada.material
from collada.common import DaeError

CTS = "cts/collada/"

# Documents that pycollada reads wrongly: document label -> (answers not compared, reason). "all": it
# cannot load the document at all; "corners": the scene's triangles, their number and their corners;
# "lights", "cameras": how many it places.
ORACLE_ERRORS = {
    "Collada/earthCylindrical.DAE": (("all",), "its numbers are written with decimal commas (\"21,920870\"); "
                                     "pycollada gives up on the whole document at the first such array"),
    "Collada/teapots.DAE": (("all",), "its numbers are written with decimal commas; pycollada gives up on the whole "
                            "document at the first such array"),
    CTS + "library_geometries/geometry/mesh/polygons/2d_polygons/2d_polygons.dae": (
        ("corners",), "its positions have two parameters (X, Y); pycollada refuses such a source (\"Wrong format in "
        "source\") and drops the geometry, where a missing Z is 0"),
    CTS + "library_geometries/geometry/mesh/triangles/2d_triangles/2d_triangles.dae": (
        ("corners",), "its positions have two parameters (X, Y); pycollada refuses such a source and drops the "
        "geometry, where a missing Z is 0"),
    CTS + "library_geometries/geometry/asset/unit/unit.dae": (
        ("corners",), "the geometry's own <asset> declares its unit; pycollada takes only the document's"),
    CTS + "library_visual_scenes/visual_scene/asset/unit/unit.dae": (
        ("corners",), "the visual scene's own <asset> declares its unit; pycollada takes only the document's"),
    CTS + "library_visual_scenes/visual_scene/node/asset/unit/unit.dae": (
        ("corners",), "the node's own <asset> declares 10 m for its translation; pycollada takes only the "
        "document's centimetres"),
    CTS + "library_visual_scenes/visual_scene/node/lookat/node_lookat3/node_lookat3.dae": (
        ("corners",), "pycollada writes a <lookat>'s eye into the matrix's fourth row, where its other transforms "
        "keep translations in the fourth column, so the node's translation (0 0 150) is lost: its pyramid stays "
        "at the origin"),
    "cts/xml/uri/external_references/camera/camera.dae": (
        ("cameras",), "its camera is instanced from another document (library_cameras.dae#mainCamera), which "
        "pycollada does not follow"),
    "cts/xml/uri/external_references/light/light.dae": (
        ("lights",), "its light is instanced from another document (library_lights.dae#...), which pycollada does "
        "not follow"),
}

# Documents whose triangles Assimp counts wrongly, or that it cannot read: document label -> reason.
EXTERNAL = "Assimp cannot read a document that takes its parts from another document"
NO_SCENE = "Assimp refuses a document without a <scene> (\"File came out empty\")"
DEGENERATE = ("Assimp's post-processing drops triangles with two corners at one point (%d here, %d - %d = the "
              "count Assimp gives)")
MORPH_LOST = ("Assimp places no mesh for a morph controller; for the scene left without meshes it makes one up "
              "(%d triangles, its bones the document's nodes)")
ASSIMP_ERRORS = {
    "Collada/cameras.dae": "the document holds no geometry; for a scene without meshes Assimp makes one up (36 "
                           "triangles, its bones the document's nodes), even in a raw import",
    "Collada/lights.dae": "the document holds no geometry; for a scene without meshes Assimp makes one up (60 "
                          "triangles, its bones the document's nodes), even in a raw import",
    "Collada/teapot_instancenodes.DAE": "Assimp's post-processing turns 32 degenerate triangles of the teapot (two "
                                        "corners at one point) into lines; its raw import counts the 1024 triangles "
                                        "the mesh holds",
    "Collada/cube_UTF16LE.dae": "Assimp cannot read a UTF-16 document (\"malformed XML\")",
    "Collada/library_animation_clips.dae": "Assimp refuses a number list with spaces before its first number "
                                           "(<color>  0.0 0.0 0.0 1.0  </color>)",
    CTS + "library_cameras/camera/_reference/_reference_perspective_no_geometry/"
          "_reference_perspective_no_geometry.dae": "the document holds no geometry; Assimp makes up 24 triangles",
    CTS + "library_geometries/geometry/mesh/_reference/_reference_no_geometry/_reference_no_geometry.dae":
        "the document holds no geometry; Assimp makes up 24 triangles",
    CTS + "library_visual_scenes/visual_scene/node/_reference/_reference_no_geometry/_reference_no_geometry.dae":
        "the document holds no geometry; Assimp makes up 24 triangles",
    CTS + "library_controllers/controller/skin/skin_4_influence/skin_4_influence.dae":
        "Assimp crashes on it (signal 11)",
    CTS + "choices_of_libraries/multiple/library_controllers_morph/library_controllers_morph.dae": MORPH_LOST % 48,
    CTS + "library_controllers/controller/morph/morph_different_target_vertices/morph_different_target_vertices.dae":
        MORPH_LOST % 36,
    CTS + "library_controllers/controller/morph/morph_one_target_normalized_no_geom_in_vs/"
          "morph_one_target_normalized_no_geom_in_vs.dae": MORPH_LOST % 36,
    CTS + "library_controllers/controller/morph/morph_one_target_relative/morph_one_target_relative.dae":
        MORPH_LOST % 36,
    CTS + "library_controllers/controller/morph/morph_two_targets/morph_two_targets.dae": MORPH_LOST % 36,
    CTS + "library_controllers/controller/morph/morph_vertices_with_position_normal/"
          "morph_vertices_with_position_normal.dae": MORPH_LOST % 36,
    CTS + "library_controllers/controller/morph/morph_vertices_with_position_texture/"
          "morph_vertices_with_position_texture.dae": MORPH_LOST % 36,
    CTS + "library_nodes/node/1inst2inLN/1inst2inLN.dae": "Assimp does not find a node nested in another of "
                                                          "<library_nodes>; for the scene left without meshes it "
                                                          "makes one up (24 triangles)",
    "cts/collada_other/library_geometries/geometry/mesh/tristrips/collada_tristrips/collada_tristrips.dae":
        DEGENERATE % (1018, 7740, 1018),
    "cts/collada_other/library_geometries/geometry/mesh/tristrips/duck_tristrips/duck_tristrips.dae":
        DEGENERATE % (518, 4730, 518),
    "cts/collada_other/library_geometries/geometry/mesh/tristrips/multi_geometries_multi_tristrips/"
    "multi_geometries_multi_tristrips.dae": DEGENERATE % (47, 1607, 47),
    "cts/collada_other/library_geometries/geometry/mesh/tristrips/multi_geometries_one_tristrips/"
    "multi_geometries_one_tristrips.dae": DEGENERATE % (47, 1607, 47),
    "cases/effect_in_other_document.dae": EXTERNAL,
    "cases/lib.dae": NO_SCENE,
    "cts/xml/uri/external_references/camera/camera.dae": EXTERNAL,
    "cts/xml/uri/external_references/camera/library_cameras.dae": NO_SCENE,
    "cts/xml/uri/external_references/effects/effects.dae": EXTERNAL,
    "cts/xml/uri/external_references/effects/library_effects.dae": NO_SCENE,
    "cts/xml/uri/external_references/light/library_lights.dae": NO_SCENE,
    "cts/xml/uri/external_references/light/light.dae": EXTERNAL,
    "cts/xml/uri/external_references/self/self.dae": "Assimp cannot read a reference that names its own document "
                                                     "(url=\"self.dae#cube\")",
    "cts/xml/uri/external_references/visual_scene/library_visual_scenes.dae": NO_SCENE,
    "cts/xml/uri/external_references/visual_scene/visual_scene.dae": EXTERNAL,
    "wild/Gepetto+example-robot-data/robots/baxter_description/meshes/electric_gripper/fingers/standard_narrow.DAE":
        DEGENERATE % (26, 5967, 26),
    "wild/ethz-asl+rotors_simulator/rotors_description/meshes/neo11_propeller_cw.dae": DEGENERATE % (10, 14813, 10),
    "wild/aws-robotics+aws-robomaker-hospital-world/models/aws_robomaker_hospital_curtain_closed_01/meshes/"
    "aws_robomaker_hospital_curtain_closed_01_collision.dae": "Assimp refuses a number list with a space before its "
                                                              "first number (\" 0.30000 0.30000 0.30000 1\")",
    "wild/gazebosim+gz-common/test/data/missing_visual_scene.dae": "Assimp refuses a scene reference it cannot "
                                                                   "resolve (#NoSuchScene), where nothing is imported",
    "wild/pycollada+pycollada/collada/tests/data/empty_triangles.dae": "Assimp refuses a document whose only "
                                                                       "triangles are none (\"No meshes remaining\")",
    "wild/pycollada+pycollada/collada/tests/data/trifans.dae": "a fan of 8 indices is 6 triangles (one fewer than "
                                                               "its corners after the first); Assimp counts 4",
    "wild/ros-planning+moveit_resources/pr2_description/urdf/meshes/base_v0/convex/wheel.dae":
        "Assimp refuses a document without triangles (\"No meshes remaining\")",
}

SKIN_POSE = ("the merged layout places a skin by its bind shape matrix alone; COLLADA's skinning formula (vertex = "
             "sum of weight x joint's world matrix x inverse bind matrix x bind shape x position) puts it where the "
             "document's joints stand, which is not their bind pose here")
WELD = ("welding merges corners whose 32-bit weld keys are equal without comparing their bytes: a grid vertex "
        "takes the data of another far across the mesh")

# Faults of the merged layout that are not mended yet: document label -> (answers that differ, diagnosis).
# Reported, not failed on; an entry whose answers agree fails the test until it is taken out.
EXPECTED_FAULTS = {
}

# Generated grids (bench/grid_documents.h): (shape, side). A side of n quads has (n + 1)^2 distinct vertices.
GRIDS = (("shared", 250), ("separate", 250), ("shared", 600))

# Tolerances, each relative to the largest magnitude of its quantity in the document (at least 1 for
# normals and texture coordinates). Both sides hold float32 numbers: the document's text rounds to float32
# (half an ulp, 6e-8 relative), the unit scale and the conversion add a rounding each, every matrix product
# of a node chain a few more, and the conversion of a node's matrix (decomposed into scale, rotation and
# translation, then composed again) about 1e-6 relative; normals are normalised in float32 before and after.
# 1e-5 leaves ten times that; a grid's neighbouring vertices (1/600 of its extent apart) stand 170 times
# farther apart than it, so a corner that took another vertex's data cannot pass.
RELATIVE_TOLERANCE = 1e-5
# Residues of the exact pass up to this many triangles a side are matched within the tolerance one by one.
RESIDUE_LIMIT = 200000

HOST_INFLUENCES = 4  # joint influences a skinned vertex of the host holds
CORNER_WIDTH = 9  # position x, y, z; normal x, y, z; texture u, v; image key
IMAGE = 8  # the corner's component that names the image its triangle is textured with (`image_key`)
SURFACE_TEXTURES = 2  # a Surface channel's slot of texture stages, one element each
IMAGE_TOLERANCE = 0.25  # absolute: image keys are whole numbers, so only equal keys agree
MISSING_TEXCOORD = (-1.0, -1.0)  # the host's mark of a set the document does not supply


def patch_pycollada():
    """pycollada 0.7.2 builds the message about a colour it cannot read from the builtin `id`, which
    raises TypeError and aborts the whole load; report it as the malformed data it is instead. And see
    below for material bindings."""
    original = collada.material.Effect._loadShadingParam

    def load_shading_param(*args, **kwargs):
        try:
            return original(*args, **kwargs)
        except TypeError as error:
            raise collada.common.DaeMalformedError("unreadable shading parameter: %s" % error)

    collada.material.Effect._loadShadingParam = staticmethod(load_shading_param)

    # A binding to a material pycollada cannot find (or could not load) drops the whole geometry instance;
    # the corners do not depend on it, so the binding keeps the material's name instead.
    original_material_node = collada.scene.MaterialNode.load

    def load_material_node(collada_document, node):
        try:
            return original_material_node(collada_document, node)
        except collada.common.DaeBrokenRefError:
            target = types.SimpleNamespace(id=(node.get("target") or "#")[1:])
            return collada.scene.MaterialNode(node.get("symbol"), target, [], xmlnode=node)

    collada.scene.MaterialNode.load = staticmethod(load_material_node)

    # An <instance_node> resolves only to a top-level node of <library_nodes>; one nested inside another is
    # as much a node of the library.
    original_node_node = collada.scene.NodeNode.load

    def find_node(nodes, wanted, depth=0):
        for node in nodes:
            if isinstance(node, collada.scene.Node) and not isinstance(node, collada.scene.NodeNode):
                if node.id == wanted:
                    return node
                found = find_node(node.children, wanted, depth + 1) if depth < 64 else None
                if found is not None:
                    return found
        return None

    def load_node_node(collada_document, node, localscope):
        try:
            return original_node_node(collada_document, node, localscope)
        except collada.scene.DaeInstanceNotLoadedError:
            target = find_node(collada_document.nodes, (node.get("url") or "#")[1:])
            if target is None:
                raise
            return collada.scene.NodeNode(target, xmlnode=node)

    collada.scene.NodeNode.load = staticmethod(load_node_node)

    # An <effect> may hold <image>s of its own, beside its profiles; pycollada looks for them only inside
    # <profile_COMMON>, fails the <surface> that names one and drops the whole effect with its textures.
    original_effect = collada.material.Effect.load

    def load_effect(collada_document, localscope, node):
        for image_node in node.findall(collada_document.tag("image")):
            if image_node.get("id") is not None and image_node.get("id") not in collada_document.images:
                collada_document.images.append(collada.material.CImage.load(collada_document, {}, image_node))
        return original_effect(collada_document, localscope, node)

    collada.material.Effect.load = staticmethod(load_effect)

    # A <surface> may be made from the image of <init_planar> (or <init_volume>, <init_cube>) instead of
    # <init_from>; pycollada knows only <init_from> and drops the effect. Such a surface reads as made from
    # its whole-surface image (<all>), else its first primary or face image.
    original_surface = collada.material.Surface.load

    def load_surface(collada_document, localscope, node):
        surface = node.find(collada_document.tag("surface"))
        if surface is not None and surface.find(collada_document.tag("init_from")) is None:
            for init in ("init_planar", "init_volume", "init_cube"):
                holder = surface.find(collada_document.tag(init))
                parts = [holder.find(collada_document.tag(part)) for part in ("all", "primary", "face")] \
                    if holder is not None else []
                parts = [part for part in parts if part is not None and part.get("ref")]
                if parts:
                    image_id = parts[0].get("ref").strip()
                    image = localscope.get(image_id) or collada_document.images.get(image_id)
                    if image is None:
                        raise collada.common.DaeBrokenRefError("Missing image '%s'" % image_id)
                    return collada.material.Surface(node.get("sid"), image, None, xmlnode=node)
        return original_surface(collada_document, localscope, node)

    collada.material.Surface.load = staticmethod(load_surface)


# ---- pycollada's reading, in host space -------------------------------------------------------------------

def host_axes(up_axis):
    """The 3 x 3 matrix taking document coordinates to host ones (column vectors). COLLADA names each up
    axis's right, up and in directions: Y_UP +X, +Y, +Z; Z_UP +X, +Z, -Y; X_UP -Y, +X, +Z. The host is
    right = +X, up = +Y, in = -Z (left-handed), so every one of them mirrors."""
    rows = {"Y_UP": ((1, 0, 0), (0, 1, 0), (0, 0, -1)),
            "Z_UP": ((1, 0, 0), (0, 0, 1), (0, 1, 0)),
            "X_UP": ((0, -1, 0), (1, 0, 0), (0, 0, -1))}
    return numpy.array(rows.get(up_axis, rows["Y_UP"]), dtype=numpy.float64)


def normalised(vectors):
    """Unit vectors along the last axis; zero vectors stay zero."""
    length = numpy.linalg.norm(vectors, axis=-1, keepdims=True)
    with numpy.errstate(invalid="ignore", divide="ignore"):
        return numpy.where(length > 0, vectors / numpy.where(length > 0, length, 1), 0.0)


def triangle_set(primitive):
    """The unbound triangle set of a primitive (polylists and polygons fanned), or None for lines."""
    if isinstance(primitive, collada.polylist.Polylist):  # polygons too
        primitive = primitive.triangleset()
    if not isinstance(primitive, collada.triangleset.TriangleSet):
        return None
    if primitive.vertex is None or len(primitive) == 0:
        return None
    return primitive


def document_corners(primitive):
    """(triangle count, 3, CORNER_WIDTH) corners of one unbound primitive in document space, in the document's
    corner order, with the texture coordinate as stored (u, v) and no image, and the position indices
    (triangle count, 3)."""
    triangles = triangle_set(primitive)
    if triangles is None:
        return numpy.zeros((0, 3, CORNER_WIDTH)), numpy.zeros((0, 3), dtype=numpy.int64)
    index = numpy.asarray(triangles.vertex_index).reshape(-1, 3)
    corners = numpy.zeros((len(index), 3, CORNER_WIDTH))
    corners[:, :, 0:3] = numpy.asarray(triangles.vertex, dtype=numpy.float64)[index][:, :, :3]
    if triangles.normal is not None:
        normals = numpy.asarray(triangles.normal, dtype=numpy.float64)
        corners[:, :, 3:6] = normals[numpy.asarray(triangles.normal_index).reshape(-1, 3)][:, :, :3]
    else:
        corners[:, :, 3:6] = numpy.nan  # marked; becomes the face's normal
    if triangles.texcoordset:
        coordinates = numpy.asarray(triangles.texcoordset[0], dtype=numpy.float64)
        coordinates = coordinates.reshape(len(coordinates), -1)
        picked = coordinates[numpy.asarray(triangles.texcoord_indexset[0]).reshape(-1, 3)]
        corners[:, :, 6] = picked[:, :, 0]
        corners[:, :, 7] = picked[:, :, 1] if picked.shape[-1] > 1 else 0.0
    else:
        corners[:, :, 6:8] = numpy.nan  # marked; becomes the host's (-1, -1)
    return corners, index


def place_corners(corners, matrices, axes, unit):
    """Corners in host space and host corner order. `matrices` is one 4 x 4 document-space placement for
    all corners, or one per corner (triangles, 3, 4, 4). Normals go through the inverse transpose, as a
    surface's normals do, and are normalised again; where the document gives none (NaN), the corner takes
    its face's, as the merged layout does.

    Corner order: the host is left-handed with its front faces wound the other way from COLLADA's, as every
    conversion mirrors (determinant of `axes` -1); so a triangle is taken the other way round, except where
    its own placement mirrors too (determinant below 0), which turns it back."""
    matrices = numpy.asarray(matrices, dtype=numpy.float64)
    if matrices.ndim == 2:
        matrices = numpy.broadcast_to(matrices, corners.shape[:2] + (4, 4))
    linear = matrices[..., :3, :3]
    positions = numpy.einsum("tcij,tcj->tci", linear, corners[..., 0:3]) + matrices[..., :3, 3]
    with numpy.errstate(invalid="ignore", divide="ignore", over="ignore"):
        determinants = numpy.linalg.det(linear)
        invertible = numpy.abs(determinants) > 0
        inverse_transpose = numpy.swapaxes(numpy.linalg.inv(numpy.where(invertible[..., None, None], linear,
                                                                        numpy.eye(3))), -1, -2)
    # A corner without a normal takes its face's, the side the document's counter-clockwise corners face,
    # reckoned as the importer does, in float32 from the converted positions before placement: a small
    # face's normal depends on every bit of its corners.
    document_normals = corners[..., 3:6]
    missing = numpy.isnan(document_normals[..., 0])
    if missing.any():
        converted = numpy.einsum("ij,tcj->tci", axes.astype(numpy.float32),
                                 numpy.float32(unit) * corners[..., 0:3].astype(numpy.float32))
        face = numpy.cross(converted[:, 2] - converted[:, 0], converted[:, 1] - converted[:, 0])
        length = numpy.sqrt((face * face).sum(axis=1, dtype=numpy.float32))[:, None]
        with numpy.errstate(invalid="ignore", divide="ignore"):
            face = numpy.where(length > 0, face / numpy.where(length > 0, length, 1), 0).astype(numpy.float64)
        document_normals = numpy.where(missing[..., None], (face @ axes)[:, None, :], document_normals)
    normals = numpy.einsum("tcij,tcj->tci", inverse_transpose, normalised(document_normals))
    placed = numpy.empty_like(corners)
    placed[..., 0:3] = numpy.einsum("ij,tcj->tci", axes, positions) * unit
    placed[..., 3:6] = normalised(numpy.einsum("ij,tcj->tci", axes, normals))
    supplied = ~numpy.isnan(corners[..., 6])
    u = corners[..., 6].astype(numpy.float32)
    v = corners[..., 7].astype(numpy.float32)
    placed[..., 6] = numpy.where(supplied, u, MISSING_TEXCOORD[0])
    placed[..., 7] = numpy.where(supplied, numpy.float32(1) - v, MISSING_TEXCOORD[1])
    placed[..., IMAGE] = corners[..., IMAGE]
    mirrored = determinants[:, 0] < 0
    return numpy.where(mirrored[:, None, None], placed, placed[:, [0, 2, 1], :])


def node_world_matrices(scene, library_nodes):
    """Every scene node's world matrix, by id and by sid (the first node holding each), for skins' joints."""
    by_id, by_sid = {}, {}

    def visit(node, parent, depth):
        if depth > 64:
            return
        world = numpy.dot(parent, numpy.asarray(node.matrix, dtype=numpy.float64))
        target = node.node if isinstance(node, collada.scene.NodeNode) else node
        if target.id is not None:
            by_id.setdefault(target.id, world)
        sid = target.xmlnode.get("sid") if getattr(target, "xmlnode", None) is not None else None
        if sid is not None:
            by_sid.setdefault(sid, world)
        for child in node.children:
            if isinstance(child, collada.scene.Node):
                visit(child, world, depth + 1)

    for node in scene.nodes:
        visit(node, numpy.identity(4), 0)
    # A skeleton may stand only in <library_nodes>, at its own matrices.
    for node in library_nodes:
        visit(node, numpy.identity(4), 0)
    return by_id, by_sid


class OracleCannotPlace(Exception):
    pass


def skin_matrices(skin, joints_by_id, joints_by_sid):
    """One matrix per vertex of the skin's geometry: the sum over its influences of weight x joint's world
    matrix x inverse bind matrix, times the bind shape matrix; the weights of a vertex taken as shares of
    their sum, the bind shape alone for a vertex without influences. The host's skinned vertices hold four
    influences, and every layout (the merged one too, so that it shows what the others draw) keeps a vertex's
    four largest (the first written of equal ones); the oracle does the same, which the import reports."""
    joint_names = list(skin.weight_joints)
    joint_pose = []
    for name in joint_names:
        world = joints_by_sid.get(name)
        if world is None:
            world = joints_by_id.get(name)
        if world is None or name not in skin.joint_matrices:
            raise OracleCannotPlace("the skin's joint %r is not among the scene's nodes" % name)
        joint_pose.append(numpy.dot(world, numpy.asarray(skin.joint_matrices[name], dtype=numpy.float64)))
    weights = numpy.asarray(skin.weights.data, dtype=numpy.float64).reshape(-1)
    bind_shape = numpy.asarray(skin.bind_shape_matrix, dtype=numpy.float64).reshape(4, 4)
    matrices = numpy.empty((len(skin.index), 4, 4))
    for vertex, (joints, shares) in enumerate(zip(skin.joint_index, skin.weight_index)):
        blended = numpy.zeros((4, 4))
        total = 0.0
        pairs = [(joint, weights[share]) for joint, share in zip(joints, shares)]
        pairs = sorted(pairs, key=lambda pair: -pair[1])[:HOST_INFLUENCES]
        for joint, weight in pairs:
            blended += weight * (numpy.identity(4) if joint < 0 else joint_pose[joint])
            total += weight
        matrices[vertex] = (blended / total if total != 0 else numpy.identity(4)).dot(bind_shape)
    return matrices


def vertex_positions(document, geometry, semantic="POSITION"):
    """The positions (or another input) of a geometry's <vertices>, or None."""
    mesh = geometry.xmlnode.find(document.tag("mesh"))
    vertices = mesh.find(document.tag("vertices")) if mesh is not None else None
    if vertices is None:
        return None
    for node in vertices.findall(document.tag("input")):
        source = geometry.sourceById.get((node.get("source") or "#")[1:])
        if node.get("semantic") == semantic and source is not None:
            return numpy.asarray(source.data, dtype=numpy.float64).reshape(len(source.data), -1)[:, :3]
    return None


def morphed_positions(document, morph, semantic="POSITION"):
    """The base's positions (or normals) moved toward the morph's targets by their weights, vertex by vertex:
    NORMALIZED, base + sum of weight x (target - base); RELATIVE, base + sum of weight x target. A target with
    another number of vertices than the base has no vertex to match and is passed over."""
    base = vertex_positions(document, morph.source_geometry, semantic)
    if base is None:
        return None
    node = morph.xmlnode.find(document.tag("morph")) if morph.xmlnode is not None else None
    relative = node is not None and node.get("method") == "RELATIVE"
    result = base.copy()
    for target, weight in morph.target_list:
        positions = vertex_positions(document, target, semantic)
        if positions is None or positions.shape != base.shape:
            continue
        result += float(weight) * (positions if relative else positions - base)
    return result


def image_key(file_name):
    """The image key of a corner: 0 for no image, else a small whole number made from the image file's base
    name in lower case (the name after the last / or \\), the same on both sides."""
    if not file_name:
        return 0
    base = re.split(r"[/\\]", file_name)[-1].lower()
    return zlib.crc32(base.encode("utf-8", errors="surrogateescape")) % 9973 + 1


IMAGE_SEARCH_DEPTH = 8  # folder levels below where the import's image search starts


def image_found(image_path, document_path):
    """The file name an image of the document comes in by, or None: the import draws an image only where
    it finds the file (a texture without its file is no stage), at the path written, else by its name in
    any letter case in the document's folder and those below it, then in the folders beside the
    document's; inside an archive only among the archive's files. The name found keeps its base name
    but for the letter case, which the key ignores."""
    written = urllib.parse.unquote(image_path or "").replace("\\", "/")
    if written.startswith("file://"):
        written = written[len("file://"):]
        if re.match(r"^/[A-Za-z]:/", written):
            written = written[1:]
    name = written.split("/")[-1]
    if not name:
        return None
    lower = name.lower()
    if document_path.lower().endswith(".zae"):
        with zipfile.ZipFile(document_path) as archive:
            return name if any(entry.split("/")[-1].lower() == lower for entry in archive.namelist()) else None
    folder = os.path.dirname(os.path.abspath(document_path))
    if os.path.isfile(os.path.join(folder, written)):
        return name

    def search(start):
        for below, subfolders, names in os.walk(start):
            if os.path.relpath(below, start).count(os.sep) >= IMAGE_SEARCH_DEPTH:
                subfolders[:] = []
            if any(entry.lower() == lower for entry in names):
                return True
        return False

    if search(folder):
        return name
    parent = os.path.dirname(folder)
    if parent != folder and parent != os.path.dirname(parent):
        for entry in sorted(os.listdir(parent)):
            beside = os.path.join(parent, entry)
            if beside != folder and os.path.isdir(beside) and not os.path.islink(beside) and search(beside):
                return name
    return None


def map_image(value):
    """The image path of a colour-or-texture parameter when it is a texture, else None."""
    if not isinstance(value, collada.material.Map):
        return None
    image = getattr(getattr(value.sampler, "surface", None), "image", None)
    return getattr(image, "path", None)


OPACITY_SCALING_MODES = ("A_ONE", "RGB_ONE")  # the transparency modes that scale opacity by the texture


def transparency_mode(document, effect):
    node = effect.xmlnode.find(".//%s" % document.tag("transparent")) if effect.xmlnode is not None else None
    return (node.get("opaque") if node is not None else None) or "A_ONE"


def first_stage_image(document, effect):
    """The image path of the first texture stage the import makes of an effect, or None. Its stages are,
    in order: the diffuse textures; a transparency image of a mode that scales opacity (A_ONE, RGB_ONE) as a
    stage of its own where no diffuse image took it as its alpha; the emission texture; the bump texture
    (with its light map after it); the reflection texture. The first of them that the effect has holds
    the first stage, and its image, or none where its texture leads to no image."""
    if effect is None:
        return None
    if isinstance(effect.diffuse, collada.material.Map):
        return map_image(effect.diffuse)
    scales_opacity = transparency_mode(document, effect) in OPACITY_SCALING_MODES
    if isinstance(effect.transparent, collada.material.Map) and scales_opacity:
        return map_image(effect.transparent)
    for value in (effect.emission, effect.bumpmap, effect.reflective):
        if isinstance(value, collada.material.Map):
            return map_image(value)
    return None


def bound_effect(materials, symbol):
    """The effect a primitive wears through its instance's material bindings (symbol -> MaterialNode), or
    None for the default material."""
    node = materials.get(symbol) if symbol else None
    if node is None and not symbol and len(materials) == 1:
        # A group that names no material wears its instance's only binding, as the import does (and says).
        node = next(iter(materials.values()))
    if node is None:
        return None
    # A binding to a material that is missing, or that pycollada could not load, wears the default. Where
    # the material's effect stands in another document the import follows it and pycollada does not; no such
    # effect of the documents compared holds a texture, so both name no image.
    material = node.target
    return material.effect if isinstance(material, collada.material.Material) else None


def primitive_image_key(document, path, materials, primitive):
    effect = bound_effect(materials, getattr(primitive, "material", None))
    image = first_stage_image(document, effect)
    return image_key(image_found(image, path)) if image else 0


IGNORED_ERRORS = [DaeError] + DaeError.__subclasses__() + [c for s in DaeError.__subclasses__()
                                                            for c in s.__subclasses__()]
OWN_NAME_REFERENCE = re.compile(r'(url|source|target)="([^"#]+)#')


def load_for_oracle(path, folder):
    """pycollada's document, its references spelled out as it follows them: a reference that names the
    document itself ("self.dae#cube") as a plain fragment. The copy goes to `folder`."""
    if path.lower().endswith(".dae"):
        with open(path, "rb") as f:
            text = f.read().decode("utf-8", errors="surrogateescape")
        own = os.path.basename(path)
        rewritten = OWN_NAME_REFERENCE.sub(lambda m: '%s="#' % m.group(1) if m.group(2) == own else m.group(0), text)
        if rewritten != text:
            copy = os.path.join(folder, own)
            with open(copy, "wb") as f:
                f.write(rewritten.encode("utf-8", errors="surrogateescape"))
            path = copy
    return collada.Collada(path, ignore=IGNORED_ERRORS)


def visual_scene_of(document, path):
    """The scene the merged layout imports: the document's <scene>, else its first visual scene; a scene
    instanced from another document ("other.dae#scene") is read from that document."""
    if document.scene is not None:
        return document.scene
    instance = document.xmlnode.getroot().find("%s/%s" % (document.tag("scene"), document.tag("instance_visual_scene")))
    url = instance.get("url", "") if instance is not None else ""
    if "#" in url and not url.startswith("#"):
        other_path = os.path.join(os.path.dirname(path), url.split("#")[0])
        if os.path.isfile(other_path):
            other = collada.Collada(other_path, ignore=IGNORED_ERRORS)
            for scene in other.scenes:
                if scene.id == url.split("#", 1)[1]:
                    return scene
    return document.scenes[0] if len(document.scenes) else None


def oracle_answers(path):
    with tempfile.TemporaryDirectory(prefix="oracle-") as folder:
        document = load_for_oracle(path, folder)
    scene = visual_scene_of(document, path)
    unit = document.assetInfo.unitmeter
    if unit is None or not math.isfinite(unit) or unit <= 0:
        unit = 1.0
    axes = host_axes(document.assetInfo.upaxis or "Y_UP")
    parts = []
    lights = cameras = 0
    if scene is not None:
        for geometry in scene.objects("geometry"):
            for primitive in geometry.original.primitives:
                corners, _ = document_corners(primitive)
                corners[:, :, IMAGE] = primitive_image_key(document, path, geometry.materialnodebysymbol, primitive)
                parts.append(place_corners(corners, geometry.matrix, axes, unit))
        joints_by_id = joints_by_sid = None
        for controller in scene.objects("controller"):
            if isinstance(controller, collada.controller.BoundSkin):
                # A skin is placed by its joints, not by the node that holds it.
                if joints_by_id is None:
                    joints_by_id, joints_by_sid = node_world_matrices(scene, document.nodes)
                per_vertex = skin_matrices(controller.skin, joints_by_id, joints_by_sid)
                for primitive in controller.skin.geometry.primitives:
                    corners, index = document_corners(primitive)
                    corners[:, :, IMAGE] = primitive_image_key(document, path, controller.materialnodebysymbol,
                                                               primitive)
                    if len(index) and index.max() >= len(per_vertex):
                        raise OracleCannotPlace("a skinned vertex has no weights")
                    parts.append(place_corners(corners, per_vertex[index], axes, unit))
            else:  # a morph: its base geometry moved toward its targets, where the node puts it
                positions = morphed_positions(document, controller.original)
                normals = morphed_positions(document, controller.original, "NORMAL")  # those of <vertices>
                for primitive in controller.original.source_geometry.primitives:
                    corners, index = document_corners(primitive)
                    corners[:, :, IMAGE] = primitive_image_key(document, path, controller.materialnodebysymbol,
                                                               primitive)
                    if positions is not None and len(index):
                        corners[:, :, 0:3] = positions[index]
                    if normals is not None and len(index):
                        corners[:, :, 3:6] = normals[index]
                    parts.append(place_corners(corners, controller.matrix, axes, unit))
        lights = sum(1 for _ in scene.objects("light"))
        cameras = sum(1 for _ in scene.objects("camera"))
    corners = numpy.concatenate(parts) if parts else numpy.zeros((0, 3, CORNER_WIDTH))
    return {"corners": corners, "lights": lights, "cameras": cameras}


# ---- the merged layout -------------------------------------------------------------------------------------

def surface_image(by_id, parent, mesh_id):
    """The file name of the image on the first texture stage of the surface a mesh channel belongs to
    (its Surface parent's child in slot 2, element 0), or None. A texture that repeats an image loaded
    before holds no file but calls that one by its channel name, which is the image's base name."""
    surface = parent.get(mesh_id)
    depth = 0
    while surface is not None and by_id[surface]["kind"] != "Surface" and depth < 8:
        surface, depth = parent.get(surface), depth + 1
    if surface is None or by_id[surface]["kind"] != "Surface":
        return None
    for child in by_id[surface].get("children", []):
        if child["slot"] == SURFACE_TEXTURES and child.get("element", 0) == 0:
            texture = by_id[child["id"]]
            state = texture.get("state", {})
            if state.get("file"):
                return state["file"]
            call = state.get("publicCall") or {}
            return call.get("channelName") or texture.get("name")
    return None


def importer_answers(scene_import, path):
    """The merged layout's triangles as corners (as `oracle_answers`), its vertex rows (position, normal and
    the three texture coordinate sets) for counting distinct vertices, and its lights and cameras; None
    when the import fails."""
    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as out:
        output = out.name
    try:
        run = subprocess.run([scene_import, path, "--type", "merged", "--format", "json", "-o", output],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
        if run.returncode != 0:
            return None
        with open(output, encoding="utf-8") as f:
            document = json.load(f)
    finally:
        os.unlink(output)
    parts = []
    rows = []
    channels = document["pool"]["channels"]
    by_id = {channel["id"]: channel for channel in channels}
    parent = {}
    for channel in channels:
        for child in channel.get("children", []):
            parent.setdefault(child["id"], channel["id"])
    for channel in channels:
        if channel["kind"] not in ("VertexData", "SkinnedMesh"):
            continue
        image = surface_image(by_id, parent, channel["id"])
        state = channel.get("state", {})
        positions = numpy.asarray(state.get("positions", []), dtype=numpy.float64).reshape(-1, 3)
        normals = numpy.asarray(state.get("normals", []), dtype=numpy.float64).reshape(-1, 3)
        coordinates = numpy.asarray(state.get("texCoords", []), dtype=numpy.float64).reshape(len(positions), -1)
        indices = numpy.asarray(state.get("indices", []), dtype=numpy.int64)
        vertices = numpy.concatenate([positions, normals, coordinates], axis=1)
        rows.append(vertices)
        triangles = indices[:len(indices) - len(indices) % 3].reshape(-1, 3)
        if len(triangles):
            corners = numpy.empty((len(triangles), 3, CORNER_WIDTH))
            corners[:, :, :IMAGE] = vertices[triangles][:, :, :IMAGE]
            corners[:, :, IMAGE] = image_key(image)
            parts.append(corners)
    outputs = document["outputs"]
    corners = numpy.concatenate(parts) if parts else numpy.zeros((0, 3, CORNER_WIDTH))
    return {"corners": corners, "vertices": numpy.concatenate(rows) if rows else numpy.zeros((0, 12)),
            "lights": len(outputs["lights"]), "cameras": len(outputs["cameras"])}


# ---- corners compared as multisets -------------------------------------------------------------------------

def corner_scale(ours, theirs):
    """Per component of a corner, the tolerance: RELATIVE_TOLERANCE times the largest finite magnitude of
    that quantity on either side (at least 1 for normals and texture coordinates); IMAGE_TOLERANCE for the
    image key, whatever the keys' size."""
    both = numpy.concatenate([ours.reshape(-1, CORNER_WIDTH), theirs.reshape(-1, CORNER_WIDTH)])
    both = numpy.where(numpy.isfinite(both), numpy.abs(both), 0.0)
    largest = both.max(axis=0) if len(both) else numpy.zeros(CORNER_WIDTH)
    position = max(largest[0:3].max(), 1e-30)
    texture = max(largest[6:8].max(), 1.0)
    return numpy.array([RELATIVE_TOLERANCE * position] * 3 + [RELATIVE_TOLERANCE] * 3 +
                       [RELATIVE_TOLERANCE * texture] * 2 + [IMAGE_TOLERANCE])


def scaled(corners, tolerance):
    """Corners in units of the tolerance, flattened to (triangles, 27); a number that is not finite becomes
    one far value of its kind, so that equal kinds still meet."""
    values = corners / tolerance
    values = numpy.where(numpy.isnan(values), 1e300, values)
    values = numpy.clip(values, -1e299, 1e299)
    return values.reshape(len(corners), 3 * CORNER_WIDTH)


def rotations(flat, turns=3):
    """The rotations of each item's corners that keep its winding, (turns, items, width): a triangle's three,
    a directed edge's one."""
    if turns == 1:
        return flat[None]
    corners = flat.reshape(len(flat), turns, CORNER_WIDTH)
    return numpy.stack([numpy.roll(corners, -r, axis=1).reshape(flat.shape) for r in range(turns)])


def canonical_keys(flat, turns=3, offset=0.0):
    """Rounded items (items, width) of int64, each turned to start at its smallest rounded corner; a rotation
    never changes a triangle's winding, so none is lost. `offset` moves the rounding's cell boundaries."""
    rounded = numpy.floor(numpy.clip(flat, -4e18, 4e18) + 0.5 + offset).astype(numpy.int64)
    if turns == 1:
        return rounded
    turned = rotations(rounded, turns)
    first = turned[:, :, :CORNER_WIDTH]
    best = numpy.zeros(len(flat), dtype=numpy.int64)
    for r in range(1, turns):
        # Lexicographic comparison of corner r's rounded values with the best so far.
        difference = first[r] - first[best, numpy.arange(len(flat))]
        nonzero = difference != 0
        leading = numpy.argmax(nonzero, axis=1)
        smaller = nonzero.any(axis=1) & (difference[numpy.arange(len(flat)), leading] < 0)
        best = numpy.where(smaller, r, best)
    return turned[best, numpy.arange(len(flat))]


def unmatched_exactly(ours, theirs, turns=3, offset=0.0):
    """Indices of the items of each side left over when rounded items are paired off as multisets."""
    keys = numpy.concatenate([canonical_keys(ours, turns, offset), canonical_keys(theirs, turns, offset)])
    if len(keys) == 0:
        return numpy.zeros(0, dtype=numpy.int64), numpy.zeros(0, dtype=numpy.int64)
    _, inverse = numpy.unique(keys, axis=0, return_inverse=True)
    inverse = inverse.reshape(-1)
    groups = inverse.max() + 1

    def left_over(mine, other):
        # The k-th triangle (from 0) of a group on this side is left over when the other side has k or fewer.
        have = numpy.bincount(other, minlength=groups)
        order = numpy.argsort(mine, kind="stable")
        sorted_groups = mine[order]
        rank = numpy.arange(len(mine)) - numpy.searchsorted(sorted_groups, sorted_groups, side="left")
        return numpy.sort(order[rank >= have[sorted_groups]])

    return left_over(inverse[:len(ours)], inverse[len(ours):]), left_over(inverse[len(ours):], inverse[:len(ours)])


def nearest(flat, candidates, turns=3):
    """For each item of `flat`, the candidate nearest in the largest component difference over the
    rotations of the candidate's corners, and that distance (in tolerances); inf where no candidate lies
    within one tolerance. Only candidates whose mean first coordinate (the same under every rotation, and
    within one tolerance of the item's for any partner) is near the item's are measured."""
    turned = rotations(candidates, turns)
    best = numpy.full(len(flat), numpy.inf)
    which = numpy.zeros(len(flat), dtype=numpy.int64)
    if len(flat) == 0 or len(candidates) == 0:
        return which, best

    def mean_first(items):
        return items.reshape(len(items), -1, CORNER_WIDTH)[:, :, 0].mean(axis=1)

    order = numpy.argsort(mean_first(candidates), kind="stable")
    keys = mean_first(candidates)[order]
    mine = mean_first(flat)
    low = numpy.searchsorted(keys, mine - 1.0, side="left")
    high = numpy.searchsorted(keys, mine + 1.0, side="right")
    for i in numpy.nonzero(high > low)[0]:
        near = order[low[i]:high[i]]
        distance = numpy.full(len(near), numpy.inf)
        for r in range(turns):
            distance = numpy.minimum(distance, numpy.abs(flat[i][None, :] - turned[r][near]).max(axis=1))
        k = distance.argmin()
        which[i], best[i] = near[k], distance[k]
    return which, best


def match_residue(ours, theirs, turns=3):
    """Pairs off left-over items that agree within the tolerance; returns those still left."""
    ours_left = list(range(len(ours)))
    if len(ours) == 0 or len(theirs) == 0:
        return numpy.array(ours_left, dtype=numpy.int64), numpy.arange(len(theirs))
    which, distance = nearest(ours, theirs, turns)
    taken = numpy.zeros(len(theirs), dtype=bool)
    still = []
    for i in numpy.argsort(distance, kind="stable"):
        if distance[i] <= 1.0 and not taken[which[i]]:
            taken[which[i]] = True
        elif distance[i] <= 1.0:  # its nearest is taken: look again among the rest
            rest = numpy.nonzero(~taken)[0]
            again, far = nearest(ours[i:i + 1], theirs[rest], turns) if len(rest) else ([0], [numpy.inf])
            if far[0] <= 1.0:
                taken[rest[again[0]]] = True
            else:
                still.append(i)
        else:
            still.append(i)
    return numpy.array(sorted(still), dtype=numpy.int64), numpy.nonzero(~taken)[0]


def lexically_less(a, b):
    """Per row, whether row a comes before row b (rows that are equal do not)."""
    difference = a - b
    nonzero = difference != 0
    leading = numpy.argmax(nonzero, axis=1)
    return nonzero.any(axis=1) & (difference[numpy.arange(len(a)), leading] < 0)


def boundary_edges(flat):
    """The directed edges (edges, 18) of a set of triangles (triangles, 27), each as its two corners, that are
    left when every edge is cancelled against one taken the other way: of a polygon cut into triangles, its
    outline, however it was cut (each cut is crossed once each way). Exact: a side's equal corners are equal
    numbers. An edge from a corner to an equal one outlines nothing and is left out."""
    if len(flat) == 0:
        return numpy.zeros((0, 2 * CORNER_WIDTH))
    corners = flat.reshape(len(flat), 3, CORNER_WIDTH)
    edges = numpy.concatenate([corners[:, [0, 1]], corners[:, [1, 2]], corners[:, [2, 0]]]).reshape(
        -1, 2 * CORNER_WIDTH)
    start, end = edges[:, :CORNER_WIDTH], edges[:, CORNER_WIDTH:]
    edges = edges[(start != end).any(axis=1)]
    start, end = edges[:, :CORNER_WIDTH], edges[:, CORNER_WIDTH:]
    backwards = numpy.concatenate([end, start], axis=1)
    # Each edge under one name for both ways: +1 taken the way it is named, -1 the other way.
    named_way = lexically_less(start, end)
    keys = numpy.where(named_way[:, None], edges, backwards)
    unique, inverse = numpy.unique(keys, axis=0, return_inverse=True)
    net = numpy.bincount(inverse.reshape(-1), weights=numpy.where(named_way, 1, -1),
                         minlength=len(unique)).astype(numpy.int64)
    forwards = numpy.repeat(unique[net > 0], net[net > 0], axis=0)
    reverse = numpy.repeat(unique[net < 0], -net[net < 0], axis=0)
    reverse = numpy.concatenate([reverse[:, CORNER_WIDTH:], reverse[:, :CORNER_WIDTH]], axis=1)
    return numpy.concatenate([forwards, reverse])


def pair_off(a, b, turns=3):
    """Indices of the items (scaled) of each side that find no partner within the tolerance, and whether they
    were matched one by one. Rounded items are paired off first, twice, the second time with the cell
    boundaries moved by half a cell for those that a boundary parted; the rest one by one, when few."""
    left_a, left_b = unmatched_exactly(a, b, turns)
    again_a, again_b = unmatched_exactly(a[left_a], b[left_b], turns, offset=0.5)
    left_a, left_b = left_a[again_a], left_b[again_b]
    if len(left_a) > RESIDUE_LIMIT or len(left_b) > RESIDUE_LIMIT:
        return left_a, left_b, False
    still_a, still_b = match_residue(a[left_a], b[left_b], turns)
    return left_a[still_a], left_b[still_b], True


def same_multisets(a, b):
    """Whether two lists of rows (scaled) are equal as multisets within the tolerance."""
    left_a, left_b, _ = pair_off(a, b, turns=1)
    return len(left_a) == 0 and len(left_b) == 0


def same_polygons(a, b):
    """Whether two sets of left-over triangles (scaled) are the same polygons cut into triangles another way:
    as many triangles, the same corners (a cut adds none), and the same outlines, which a corner inside them
    does not touch. Normals are not compared here: where a document gives none, a face's normal depends on
    the cut."""
    if len(a) != len(b):
        return False
    # Where the document gives no normals, each face's normal depends on the cut: normals are left out.
    a, b = a.copy(), b.copy()
    a.reshape(len(a), 3, CORNER_WIDTH)[:, :, 3:6] = 0
    b.reshape(len(b), 3, CORNER_WIDTH)[:, :, 3:6] = 0
    corners_a = numpy.unique(a.reshape(-1, CORNER_WIDTH), axis=0)
    corners_b = numpy.unique(b.reshape(-1, CORNER_WIDTH), axis=0)
    return same_multisets(corners_a, corners_b) and same_multisets(boundary_edges(a), boundary_edges(b))


def closest_partners(flat, candidates):
    """For each triangle of `flat`, the candidate triangle and rotation sharing most corners with it within the
    tolerance (the nearer one among equals): (corners agreeing, candidate, rotation)."""
    turned = rotations(candidates)  # (3, candidates, 27)
    agreeing = numpy.zeros(len(flat), dtype=numpy.int64)
    partner = numpy.zeros(len(flat), dtype=numpy.int64)
    turn = numpy.zeros(len(flat), dtype=numpy.int64)
    for start in range(0, len(flat), 32):
        block = flat[start:start + 32]
        best_score = numpy.full((len(block),), -numpy.inf)
        for r in range(3):
            difference = numpy.abs(block[:, None, :] - turned[r][None, :, :]).reshape(
                len(block), len(candidates), 3, CORNER_WIDTH).max(axis=3)
            count = (difference <= 1.0).sum(axis=2)
            score = count - numpy.minimum(difference.max(axis=2), 1e300) / 1e301  # fewer differences first
            which = score.argmax(axis=1)
            value = score[numpy.arange(len(block)), which]
            better = value > best_score
            best_score = numpy.where(better, value, best_score)
            agreeing[start:start + 32] = numpy.where(better, count[numpy.arange(len(block)), which],
                                                     agreeing[start:start + 32])
            partner[start:start + 32] = numpy.where(better, which, partner[start:start + 32])
            turn[start:start + 32] = numpy.where(better, r, turn[start:start + 32])
    return agreeing, partner, turn


def describe_corner(corner):
    return "p(%.7g %.7g %.7g) n(%.5g %.5g %.5g) uv(%.6g %.6g) image %d" % tuple(corner)


def compare_corners(ours, theirs):
    """None when the two multisets of triangles agree; otherwise a description of how they differ: how many
    triangles of each side have no partner, how many corners of ours differ from the nearest of pycollada's,
    and one pair of corners. Two triangles agree when one rotation of the other's corners matches every
    component within the tolerance (`corner_scale`)."""
    tolerance = corner_scale(ours, theirs)
    a, b = scaled(ours, tolerance), scaled(theirs, tolerance)
    left_a, left_b, within = pair_off(a, b)
    if len(left_a) == 0 and len(left_b) == 0:
        return None
    # Polygons of more than three corners may be cut into triangles differently by each reader.
    if within and same_polygons(a[left_a], b[left_b]):
        return None
    text = "%d of %d triangles of ours and %d of %d of pycollada's have no partner%s" % (
        len(left_a), len(ours), len(left_b), len(theirs), "" if within else " (too many to match one by one)")
    if len(left_a) and len(left_b):
        sample = left_a[:1000]
        agreeing, partner, turn = closest_partners(a[sample], b[left_b])
        text += "; %d of the %d corners of %d of those triangles of ours differ from the closest pycollada " \
                "triangle's" % (3 * len(sample) - int(agreeing.sum()), 3 * len(sample), len(sample))
        reversed_b = theirs[left_b][:, [0, 2, 1], :]
        if len(unmatched_exactly(a[left_a], scaled(reversed_b, tolerance))[0]) < len(left_a):
            text += " (some agree when wound the other way)"
        i = int(numpy.argmax(agreeing))  # the clearest example: most corners agree
        mine = a[sample[i]].reshape(3, CORNER_WIDTH)
        other = rotations(b[left_b][partner[i]:partner[i] + 1])[turn[i], 0].reshape(3, CORNER_WIDTH)
        k = int(numpy.argmax((numpy.abs(mine - other) > 1.0).any(axis=1)))
        other_corners = theirs[left_b][partner[i]][[(turn[i] + c) % 3 for c in range(3)]]
        text += "; e.g. ours %s, pycollada %s" % (describe_corner(ours[sample[i]][k]), describe_corner(other_corners[k]))
    elif len(left_a):
        text += "; e.g. ours %s" % "; ".join(describe_corner(c) for c in ours[left_a[0]])
    else:
        text += "; e.g. pycollada %s" % "; ".join(describe_corner(c) for c in theirs[left_b[0]])
    return text


def comparison_faults():
    """The comparison tried on made-up triangles whose answer is known, so that it cannot pass by seeing
    nothing: the texts of the cases it gets wrong."""
    generator = numpy.random.default_rng(7)
    base = generator.uniform(-1, 1, (40, 3, CORNER_WIDTH))
    base[:, :, IMAGE] = generator.integers(0, 9974, 40)[:, None]  # each triangle's image, keys of every size
    base[:2, :, IMAGE] = [[0], [9973]]
    step = corner_scale(base, base)
    moved = base.copy()
    moved[5, 1, 0] += 10 * step[0]  # one corner's position far beyond the tolerance
    texture = base.copy()
    texture[9, 2, 7] += 3 * step[7]
    other_image = base.copy()
    other_image[1, :, IMAGE] -= 1  # the largest key one less: its tolerance does not grow with the keys
    untextured = base.copy()
    untextured[12, :, IMAGE] = 0
    swapped = base.copy()
    swapped[[3, 4], :, IMAGE] = base[[4, 3], :, IMAGE]
    assert base[3, 0, IMAGE] != base[4, 0, IMAGE]
    noisy = base + generator.uniform(-0.3, 0.3, base.shape) * step
    quad = numpy.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0.2]], dtype=float)
    quad_corners = numpy.concatenate([quad, numpy.zeros((4, CORNER_WIDTH - 3))], axis=1)
    quad_corners[:, IMAGE] = 17
    cut_one_way = quad_corners[[[0, 1, 2], [0, 2, 3]]]
    cut_other_way = quad_corners[[[0, 1, 3], [1, 2, 3]]]
    inner = cut_one_way.copy()
    inner[1, 1, 0:3] += (0.2, 0.1, 0)  # a corner of one triangle moved: not a cut
    cases = [
        ("the same triangles", base, base, True),
        ("corners rotated", base, numpy.roll(base, 1, axis=1), True),
        ("another order of triangles", base, base[::-1], True),
        ("noise within the tolerance", base, noisy, True),
        ("a quad cut along the other diagonal", cut_one_way, cut_other_way, True),
        ("triangles wound the other way", base, base[:, [0, 2, 1]], False),
        ("one position moved", base, moved, False),
        ("one texture coordinate moved", base, texture, False),
        ("one triangle on another image", base, other_image, False),
        ("one triangle's image lost", base, untextured, False),
        ("two triangles' images swapped", base, swapped, False),
        ("a triangle twice instead of another", base, numpy.concatenate([base[:-1], base[:1]]), False),
        ("a triangle missing", base, base[1:], False),
        ("a quad's corner moved inside it", cut_one_way, inner, False),
    ]
    wrong = []
    for name, ours, theirs, agree in cases:
        if (compare_corners(ours, theirs) is None) != agree:
            wrong.append("%s: %s" % (name, "found different" if agree else "found equal"))
    return wrong


def distinct_vertices(rows):
    return len(numpy.unique(rows, axis=0)) if len(rows) else 0


# ---- Assimp ------------------------------------------------------------------------------------------------

class AssimpCannotRead(Exception):
    pass


MESH_COUNT = re.compile(r"^Meshes:\s+(\d+)$")
MESH_LINE = re.compile(r"^\s+(\d+) \(.*\): \[\d+ / \d+ / (\d+) \| ([a-z ]+)\]$")
PLACED_MESHES = re.compile(r"\(mesh ([\d, ]+)\)$")


def assimp_triangles(assimp, path):
    """Triangles of the scene as Assimp reads it (with its usual post-processing, which splits
    polygons into triangles and lines and points into meshes of their own): every triangle mesh's
    faces once for each node that places it. `assimp info -v` lists the meshes with their face
    counts and kinds, then the node hierarchy with the meshes each node places."""
    run = subprocess.run([assimp, "info", path, "-v"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         timeout=300, encoding="utf-8", errors="replace")
    if run.returncode != 0:
        lines = [line for line in (run.stdout + run.stderr).splitlines() if "ERROR" in line or "Unable" in line]
        raise AssimpCannotRead("; ".join(lines) or "exit code %d" % run.returncode)
    faces = {}
    kinds = {}
    section = None
    triangles = 0
    listed = None
    for line in run.stdout.splitlines():
        count = MESH_COUNT.match(line)
        if count:
            listed = int(count.group(1))
        elif line.startswith("Meshes:  (name)"):
            section = "meshes"
        elif line.startswith("Node hierarchy:"):
            section = "nodes"
        elif section == "meshes" and line and not line[0].isspace():
            section = None
        elif section == "meshes" and line.strip():
            match = MESH_LINE.match(line)
            if not match:
                raise AssimpCannotRead("unexpected mesh line %r" % line)
            faces[int(match.group(1))] = int(match.group(2))
            kinds[int(match.group(1))] = match.group(3).split()
        elif section == "nodes":
            placed = PLACED_MESHES.search(line.rstrip())
            if not placed:
                continue
            for index in (int(i) for i in placed.group(1).split(",")):
                if index not in faces:
                    raise AssimpCannotRead("a node places mesh %d, which is not listed" % index)
                if kinds[index] == ["triangle"]:
                    triangles += faces[index]
                elif "triangle" in kinds[index]:
                    raise AssimpCannotRead("mesh %d holds triangles among other kinds (%s)" %
                                           (index, " ".join(kinds[index])))
    if listed is None or listed != len(faces):
        raise AssimpCannotRead("its output lists %s meshes but describes %d" % (listed, len(faces)))
    return triangles


# ---- one document ------------------------------------------------------------------------------------------

class Outcome:
    """What comparing one document found: failures, the differences its EXPECTED_FAULTS entry allows, and
    figures."""

    def __init__(self, label):
        self.label = label
        self.failures = []
        self.expected = []
        self.lines = []
        self.by_pycollada = False
        self.by_assimp = False
        self.corners = 0
        self.textured = 0
        self.differed = set()

    def differs(self, answer, text):
        self.differed.add(answer)
        fault = EXPECTED_FAULTS.get(self.label)
        if fault is not None and answer in fault[0]:
            self.expected.append("%s: %s differ (expected fault: %s): %s" % (self.label, answer, fault[1], text))
        else:
            self.failures.append("%s: %s differ: %s" % (self.label, answer, text))


def compare_with_assimp(assimp, path, ours, outcome, listing):
    label = outcome.label
    listed = ASSIMP_ERRORS.get(label)
    try:
        theirs = assimp_triangles(assimp, path)
    except (AssimpCannotRead, subprocess.TimeoutExpired) as error:
        if listed is None:
            outcome.failures.append("%s: Assimp cannot read it (%s)" % (label, error))
        return
    triangles = len(ours["corners"])
    if listing:
        outcome.lines.append("%s: ours %d triangles, assimp %d" % (label, triangles, theirs))
    if listed is not None:
        if theirs == triangles:
            outcome.failures.append("%s: listed as read wrongly by Assimp (%s), but both count %d triangles: "
                                    "remove it from the list" % (label, listed, theirs))
        return
    outcome.by_assimp = True
    if theirs != triangles:
        outcome.differs("triangles", "scene-import %d triangles, Assimp %d" % (triangles, theirs))


def compare_document(job):
    label = job[0]
    outcome = Outcome(label)
    try:
        compare_readers(job, outcome)
    except Exception:  # a fault of this script: named with its document, the other documents still read
        outcome.failures.append("%s: the comparison broke down:\n%s" % (label, traceback.format_exc()))
    answers, diagnosis = EXPECTED_FAULTS.get(label, ((), ""))
    for answer in answers:
        if answer not in outcome.differed:
            outcome.failures.append("%s: listed as an expected fault (%s), but its %s agree now: remove it from "
                                    "EXPECTED_FAULTS" % (label, diagnosis, answer))
    return outcome


def compare_readers(job, outcome):
    label, path, arguments, grid_vertices = job
    ours = importer_answers(arguments.scene_import, path)
    if ours is None:
        outcome.differs("import", "scene-import did not import it")
        return
    if grid_vertices is not None:
        counted = (len(ours["vertices"]), distinct_vertices(ours["vertices"]))
        if counted != (grid_vertices, grid_vertices):
            outcome.differs("vertices", "the grid has %d distinct vertices; the merged layout holds %d vertices, "
                            "%d of them distinct" % ((grid_vertices,) + counted))
    if arguments.assimp is not None:
        compare_with_assimp(arguments.assimp, path, ours, outcome, arguments.list)
    skipped, reason = ORACLE_ERRORS.get(label, ((), ""))
    try:
        theirs = oracle_answers(path)
    except OracleCannotPlace as error:
        outcome.failures.append("%s: pycollada's numbers do not place it (%s)" % (label, error))
        return
    except Exception as error:  # pycollada gives up on the whole document
        if "all" not in skipped:
            outcome.failures.append("%s: pycollada cannot read it (%s: %s)" % (label, type(error).__name__, error))
        return
    if "all" in skipped:
        outcome.failures.append("%s: listed as unreadable for pycollada (%s), but it reads it now" % (label, reason))
        return
    found = {}
    corner_text = compare_corners(ours["corners"], theirs["corners"])
    if corner_text is not None:
        found["corners"] = corner_text
    for key in ("lights", "cameras"):
        if ours[key] != theirs[key]:
            found[key] = "scene-import %s, pycollada %s" % (ours[key], theirs[key])
    if arguments.list:
        outcome.lines.append("%s: ours %d triangles, %d lights, %d cameras; pycollada %d, %d, %d" % (
            label, len(ours["corners"]), ours["lights"], ours["cameras"], len(theirs["corners"]), theirs["lights"],
            theirs["cameras"]))
    outcome.by_pycollada = "corners" not in skipped
    if outcome.by_pycollada:
        outcome.corners = 3 * len(theirs["corners"])
        outcome.textured = 3 * int(numpy.count_nonzero(theirs["corners"][:, 0, IMAGE]))
    for key, text in found.items():
        if key not in skipped:
            outcome.differs(key, text)
    for key in skipped:
        if key not in found:
            outcome.failures.append("%s: listed as read wrongly by pycollada (%s), but both agree on %s: "
                                    "remove it from the list" % (label, reason, key))


# ---- documents ---------------------------------------------------------------------------------------------

def documents(arguments):
    """(label, path) of every document: a folder's documents labelled by the folder's name and their path
    inside it, files by their own name."""
    for argument in arguments:
        argument = os.path.normpath(argument)
        if os.path.isdir(argument):
            found = []
            for folder, subfolders, names in os.walk(argument):
                subfolders.sort()
                for name in names:
                    if name.lower().endswith((".dae", ".zae")):
                        path = os.path.join(folder, name)
                        found.append((os.path.join(os.path.basename(argument), os.path.relpath(path, argument)),
                                      path))
            yield from sorted(found)
        else:
            yield os.path.basename(argument), argument


def generated_grids(generator, folder):
    """(label, path, distinct vertices) of each generated grid, written into `folder`."""
    for shape, side in GRIDS:
        run = subprocess.run([generator, shape, "--side", str(side), folder], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, encoding="utf-8", timeout=300)
        if run.returncode != 0:
            raise RuntimeError("generate_document %s --side %d failed: %s" % (shape, side, run.stderr.strip()))
        yield "generated/grid_%s_%d.dae" % (shape, side), run.stdout.strip(), (side + 1) ** 2


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scene-import", required=True)
    parser.add_argument("--generate-document", help="bench's grid generator; without it no grid is read")
    parser.add_argument("--assimp", default=shutil.which("assimp"), help="Assimp's command-line tool")
    parser.add_argument("--jobs", type=int, default=min(6, os.cpu_count() or 1), help="documents read at once")
    parser.add_argument("--only", action="append", help="read only the documents whose label holds TEXT")
    parser.add_argument("--list", action="store_true", help="print the readers' answers")
    parser.add_argument("paths", nargs="+")
    arguments = parser.parse_args()
    patch_pycollada()

    failures = ["the corner comparison itself is wrong on made-up triangles (%s)" % fault
                for fault in comparison_faults()]
    if arguments.assimp is None:
        failures.append("Assimp's command-line tool is not installed (scripts/install-deps.sh installs assimp-utils)")
    with tempfile.TemporaryDirectory(prefix="independent-reader-") as grid_folder:
        jobs = []
        if arguments.generate_document:
            jobs += [(label, path, arguments, vertices)
                     for label, path, vertices in generated_grids(arguments.generate_document, grid_folder)]
        jobs += [(label, path, arguments, None) for label, path in documents(arguments.paths)]
        if arguments.only:
            jobs = [job for job in jobs if any(text in job[0] for text in arguments.only)]
        seen = {job[0] for job in jobs}
        outcomes = []
        # The grids come first: they take longest, and the small documents fill the other workers meanwhile.
        with concurrent.futures.ProcessPoolExecutor(max_workers=max(1, arguments.jobs)) as pool:
            for outcome in pool.map(compare_document, jobs):
                outcomes.append(outcome)
    expected = []
    for outcome in outcomes:
        for line in outcome.lines:
            print(line)
        failures += outcome.failures
        expected += outcome.expected
        if not outcome.by_pycollada and not outcome.by_assimp:
            failures.append("%s: no reader compares its triangles (pycollada: %s; Assimp: %s)" % (
                outcome.label, ORACLE_ERRORS.get(outcome.label, ((), "-"))[1],
                ASSIMP_ERRORS.get(outcome.label, "not compared")))
    if not arguments.only:
        for name in list(ORACLE_ERRORS) + list(ASSIMP_ERRORS) + list(EXPECTED_FAULTS):
            if name not in seen:
                failures.append("%s: listed but not among the documents" % name)
    for line in expected:
        print("EXPECTED " + line)
    for failure in failures:
        print("FAIL " + failure)
    compared = sum(outcome.by_pycollada for outcome in outcomes)
    print("%d documents: %d compared corner by corner with pycollada (%d corners, %d of them textured), %d triangle "
          "counts with Assimp; %d expected faults, %d differences" % (
              len(outcomes), compared, sum(outcome.corners for outcome in outcomes),
              sum(outcome.textured for outcome in outcomes),
              sum(outcome.by_assimp for outcome in outcomes), len(expected), len(failures)))
    return 1 if failures or compared == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
