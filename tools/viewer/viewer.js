// The script of scene-import's --view page: shows the .glb inlined in the page with orbit controls, plays
// its animation and lists the objects, lights and cameras the import made. Bundled with three.js into one
// script, so the page needs nothing from the network.
//
// A page may also hold a "scene-view-options" JSON element asking for one still picture instead (the
// reference-picture test renders that way):
//   still: true         draw once at animation time 0, without controls, panel or the viewer's own lights
//   width, height       the canvas in pixels
//   camera: "text"      look through the first camera whose name holds the text (any case), else the
//   cameraIndex: n      n-th camera (from 0), else the first camera, else a framed view; the camera keeps
//                       its horizontal field of view
//   background: [r, g, b, a]  clear colour, each 0..1
//   ambient: 0.2        white ambient light added when the document has no light at all
// The still picture is drawn as a fixed-function renderer draws: Blinn-Phong, the document's lights at
// unit strength without falloff over distance, colours and images taken as they are (no sRGB conversion),
// both sides of every face.
import * as THREE from 'three';
import { OrbitControls } from 'three/addons/controls/OrbitControls.js';
import { GLTFLoader } from 'three/addons/loaders/GLTFLoader.js';

// What a test or a person can ask the page: ready once the scene has been drawn, or the error that stopped it;
// `view.camera` names the document camera looked through (null for the page's own orbit view).
const status = { ready: false, error: null, frames: 0, objects: [], lights: [], cameras: [], view: null };
window.sceneViewer = status;

function readOptions() {
  const element = document.getElementById('scene-view-options');
  if (!element) return {};
  try {
    return JSON.parse(element.textContent);
  } catch (error) {
    status.error = `The view options could not be read: ${error.message}`;
    return {};
  }
}
const options = readOptions();
const still = options.still === true;

function decodeBase64(text) {
  const binary = atob(text.replace(/\s+/g, ''));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return bytes.buffer;
}

function addList(panel, title, names, empty) {
  const heading = document.createElement('h2');
  heading.textContent = `${title} (${names.length})`;
  panel.appendChild(heading);
  const list = document.createElement('ul');
  for (const name of names) {
    const item = document.createElement('li');
    item.textContent = name;
    list.appendChild(item);
  }
  if (names.length === 0) {
    const item = document.createElement('li');
    item.textContent = empty;
    item.className = 'note';
    list.appendChild(item);
  }
  panel.appendChild(list);
}

function showError(message) {
  status.error = message;
  const note = document.createElement('p');
  note.className = 'note';
  note.textContent = message;
  document.getElementById('panel')?.appendChild(note);
}

// Whatever stops the page stops it visibly: an error thrown anywhere, or a promise rejected with none to catch it.
window.addEventListener('error', (event) => showError(`The page stopped: ${event.message}`));
window.addEventListener('unhandledrejection', (event) => {
  showError(`The page stopped: ${event.reason && event.reason.message ? event.reason.message : event.reason}`);
});

const canvas = document.getElementById('view');
// A still keeps its drawing buffer as a fixed-function renderer leaves its frame buffer: colours not
// premultiplied by the canvas, see-through surfaces blended into alpha as into colour (below).
const renderer = new THREE.WebGLRenderer({
  canvas, antialias: true, preserveDrawingBuffer: true, alpha: still, premultipliedAlpha: !still,
});
renderer.setPixelRatio(still ? 1 : window.devicePixelRatio);
renderer.setClearColor(0x1d2129);
const scene = new THREE.Scene();
const camera = new THREE.PerspectiveCamera(45, 1, 0.01, 1000);
const headLight = new THREE.DirectionalLight(0xffffff, 1.4);
let controls = null;
if (still) {
  const [r, g, b, a] = Array.isArray(options.background) ? options.background : [0, 0, 0, 0];
  renderer.setClearColor(new THREE.Color().setRGB(r, g, b, THREE.LinearSRGBColorSpace), a);
  renderer.outputColorSpace = THREE.LinearSRGBColorSpace;
  canvas.style.width = `${options.width}px`;
  canvas.style.height = `${options.height}px`;
  document.getElementById('panel').style.display = 'none';
} else {
  // The export's own lights are in physical units with the host's unit intensity, too faint to show the
  // scene alone; a sky light and a light at the viewer make every surface visible.
  scene.add(new THREE.HemisphereLight(0xffffff, 0x404050, 1.6));
  camera.add(headLight);
  controls = new OrbitControls(camera, canvas);
  controls.enableDamping = true;
}
scene.add(camera);
const clock = new THREE.Clock();
let mixer = null;
// The camera the page draws through: the orbit camera, or one of the document's.
let view = camera;

function resize() {
  if (still) {
    renderer.setSize(options.width, options.height, false);
    return;
  }
  const width = canvas.clientWidth || window.innerWidth;
  const height = canvas.clientHeight || window.innerHeight;
  renderer.setSize(width, height, false);
  camera.aspect = width / Math.max(height, 1);
  camera.updateProjectionMatrix();
  if (view !== camera) fitCamera(view, camera.aspect);
}
window.addEventListener('resize', resize);

function frame(root) {
  const box = new THREE.Box3().setFromObject(root);
  if (box.isEmpty()) box.set(new THREE.Vector3(-1, -1, -1), new THREE.Vector3(1, 1, 1));
  const centre = box.getCenter(new THREE.Vector3());
  const radius = Math.max(box.getSize(new THREE.Vector3()).length() / 2, 1e-3);
  camera.near = radius / 100;
  camera.far = radius * 100;
  camera.position.copy(centre).add(new THREE.Vector3(0.9, 0.6, 1.2).normalize().multiplyScalar(radius * 2.4));
  camera.lookAt(centre);
  camera.updateProjectionMatrix();
  if (controls) {
    controls.target.copy(centre);
    controls.update();
  }
  headLight.position.set(0, 0, 0);
  headLight.target.position.set(0, 0, -1);
  camera.add(headLight.target);
}

function render() {
  const delta = clock.getDelta();
  if (mixer) mixer.update(delta);
  if (view === camera) controls.update();
  renderer.render(scene, view);
  status.frames += 1;
  if (status.frames >= 3 && !status.error) status.ready = true;
  requestAnimationFrame(render);
}

// The document's lights as a fixed-function renderer has them: three.js divides diffuse light by pi and
// lets point and spot lights fall off with distance; a COLLADA light of colour 1 lights a white surface
// facing it fully, wherever it stands.
function useDocumentLights(root) {
  let lights = 0;
  root.traverse((node) => {
    if (node.isLight) {
      node.intensity *= Math.PI;
      node.decay = 0;
      lights += 1;
    }
    const ambient = node.userData && node.userData.ambient;
    if (Array.isArray(ambient) && ambient.length === 3) {
      const colour = new THREE.Color().setRGB(ambient[0], ambient[1], ambient[2], THREE.LinearSRGBColorSpace);
      scene.add(new THREE.AmbientLight(colour, Math.PI));
      lights += 1;
    }
  });
  if (lights === 0 && options.ambient > 0) scene.add(new THREE.AmbientLight(0xffffff, options.ambient * Math.PI));
  return lights;
}

// The whole bounding box in view from its front, as a renderer without a camera of the document's shows it.
function frameFront(root) {
  const box = new THREE.Box3().setFromObject(root);
  if (box.isEmpty()) box.set(new THREE.Vector3(-1, -1, -1), new THREE.Vector3(1, 1, 1));
  const centre = box.getCenter(new THREE.Vector3());
  const size = box.getSize(new THREE.Vector3());
  const halfHeight = Math.tan(THREE.MathUtils.degToRad(camera.fov) / 2);
  // The box fills seven tenths of the picture's width or height.
  const fit = Math.max(size.y / 2, size.x / 2 / camera.aspect, 1e-3) / halfHeight / 0.7;
  camera.position.set(centre.x, centre.y, box.max.z + fit);
  camera.near = fit / 100;
  camera.far = (fit + size.z) * 100;
  camera.lookAt(centre);
  camera.updateProjectionMatrix();
  camera.updateMatrixWorld(true);
}

// A material as the reference renderer drew it: Blinn-Phong with the host's colours (the export's specular
// colour, and the power its roughness came from), images multiplied as stored (as the output is, without
// sRGB decoding), both sides of every face.
function fixedFunctionMaterial(material) {
  const phong = new THREE.MeshPhongMaterial({
    name: material.name,
    color: material.color,
    map: material.map,
    emissive: material.emissive,
    emissiveMap: material.emissiveMap,
    opacity: material.opacity,
    transparent: material.transparent,
    alphaTest: material.alphaTest,
    depthWrite: material.depthWrite,
    vertexColors: material.vertexColors,
    flatShading: material.flatShading,
    // The export's roughness is (2 / (power + 2)) ^ 0.25.
    shininess: Math.min(2 / Math.max(material.roughness ?? 1, 0.05) ** 4 - 2, 1000),
    specular: material.specularColor ? material.specularColor.clone() : new THREE.Color(0, 0, 0),
    side: THREE.DoubleSide,
  });
  if (material.specularIntensity !== undefined) phong.specular.multiplyScalar(material.specularIntensity);
  if (phong.transparent) {
    // Source alpha and its complement for alpha too, as Direct3D 9 blends without a separate alpha blend: a
    // half-transparent surface over the clear background leaves half its colour and a quarter of alpha.
    phong.blending = THREE.CustomBlending;
    phong.blendSrc = THREE.SrcAlphaFactor;
    phong.blendDst = THREE.OneMinusSrcAlphaFactor;
    phong.blendSrcAlpha = THREE.SrcAlphaFactor;
    phong.blendDstAlpha = THREE.OneMinusSrcAlphaFactor;
  }
  for (const texture of [phong.map, phong.emissiveMap]) {
    if (texture && texture.colorSpace !== THREE.LinearSRGBColorSpace) {
      texture.colorSpace = THREE.LinearSRGBColorSpace;
      texture.needsUpdate = true;
    }
  }
  // A back face keeps the normal the file gave it, as without two-sided lighting; three.js would turn it
  // towards the viewer.
  phong.onBeforeCompile = (shader) => {
    shader.fragmentShader = shader.fragmentShader.replace('#include <normal_fragment_begin>',
      THREE.ShaderChunk.normal_fragment_begin.replace('normal *= faceDirection;', ''));
  };
  phong.customProgramCacheKey = () => 'normals-as-given';
  return phong;
}

function useFixedFunctionMaterials(root) {
  const made = new Map();
  const convert = (material) => {
    if (!made.has(material)) made.set(material, fixedFunctionMaterial(material));
    return made.get(material);
  };
  root.traverse((node) => {
    if (!node.isMesh) return;
    node.material = Array.isArray(node.material) ? node.material.map(convert) : convert(node.material);
  });
}

// A camera's name as the import gave it (the export keeps it beside the node's name, which viewers rewrite).
function cameraName(node) {
  return node.userData.name ?? (node.parent && node.parent.userData.name) ?? node.name;
}

// The document's cameras in document order.
function documentCameras(root) {
  const cameras = [];
  root.traverse((node) => {
    if (node.isCamera) cameras.push(node);
  });
  return cameras;
}

// The camera to look through: the first whose name holds the asked text, else the one at the asked place
// among the cameras, else the first one at all.
function chooseCamera(root) {
  const cameras = documentCameras(root);
  const nameOf = cameraName;
  const wanted = typeof options.camera === 'string' ? options.camera.toLowerCase() : '';
  const byIndex = Number.isInteger(options.cameraIndex) ? cameras[options.cameraIndex] : undefined;
  const named = wanted ? cameras.find((node) => nameOf(node).toLowerCase().includes(wanted)) : undefined;
  const chosen = named || byIndex || cameras[0];
  return chosen ? { node: chosen, name: nameOf(chosen) } : null;
}

// A square or any other canvas keeps the camera's horizontal field of view (the export writes a vertical
// one with its aspect ratio), or the vertical one a still's options give, where the document wrote that.
function fitCamera(view, aspect) {
  if (!view.isPerspectiveCamera) {
    view.updateProjectionMatrix();
    return;
  }
  if (still && typeof options.verticalFov === 'number' && options.verticalFov > 0) {
    view.fov = options.verticalFov;
    view.aspect = aspect;
    view.updateProjectionMatrix();
    return;
  }
  const halfWidth = Math.tan(THREE.MathUtils.degToRad(view.fov) / 2) * view.aspect;
  view.fov = THREE.MathUtils.radToDeg(2 * Math.atan(halfWidth / aspect));
  view.aspect = aspect;
  view.updateProjectionMatrix();
}

// Draws through a document camera (its horizontal field of view across the page's width, as the host
// keeps it) or, for null, through the orbit view; the viewer's light moves along.
function lookThrough(node) {
  view = node || camera;
  if (controls) controls.enabled = view === camera;
  view.add(headLight);
  view.add(headLight.target);
  status.view = { camera: node ? cameraName(node) : null };
  for (const button of document.querySelectorAll('#panel button[data-view]')) {
    const active = button.viewNode === node;
    button.style.fontWeight = active ? 'bold' : 'normal';
    button.style.color = active ? '#ffd479' : '#e8e8e8';
  }
  resize();
}

// The panel's camera list: a click looks through a camera; the orbit view is one more entry.
function addCameraChoices(panel, cameras) {
  const heading = document.createElement('h2');
  heading.textContent = `Cameras (${cameras.length})`;
  panel.appendChild(heading);
  const list = document.createElement('ul');
  const choice = (label, node) => {
    const item = document.createElement('li');
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = label;
    button.dataset.view = node ? 'camera' : 'orbit';
    button.viewNode = node;
    button.style.cssText = 'background: none; border: none; padding: 0; font: inherit; cursor: pointer; color: inherit;';
    button.addEventListener('click', () => lookThrough(node));
    item.appendChild(button);
    list.appendChild(item);
  };
  for (const node of cameras) choice(cameraName(node), node);
  if (cameras.length === 0) {
    const item = document.createElement('li');
    item.textContent = 'none';
    item.className = 'note';
    list.appendChild(item);
  } else {
    choice('Orbit view', null);
  }
  panel.appendChild(list);
}

function drawStill(gltf) {
  const root = gltf.scene;
  const documentLights = useDocumentLights(root);
  useFixedFunctionMaterials(root);
  if (gltf.animations.length > 0) {
    const stillMixer = new THREE.AnimationMixer(root);
    for (const clip of gltf.animations) stillMixer.clipAction(clip).play();
    stillMixer.setTime(0);
  }
  resize();
  root.updateMatrixWorld(true);
  const chosen = chooseCamera(root);
  let view = camera;
  if (chosen) {
    view = chosen.node;
    fitCamera(view, options.width / options.height);
    status.view = { camera: chosen.name };
  } else {
    // No camera: the document seen from the front (down -z) and lit from the eye when it has no light.
    camera.aspect = options.width / options.height;
    frameFront(root);
    if (documentLights === 0) {
      headLight.position.set(0, 0, 0);
      headLight.target.position.set(0, 0, -1);
      camera.add(headLight);
      camera.add(headLight.target);
      headLight.intensity = Math.PI;
    }
    status.view = { camera: null };
  }
  renderer.render(scene, view);
  status.frames = 1;
  status.ready = !status.error;
}

function load() {
  const panel = document.getElementById('panel');
  const data = document.getElementById('scene-glb');
  if (!data) {
    showError('The page holds no scene.');
    return;
  }
  new GLTFLoader().parse(
    decodeBase64(data.textContent),
    '',
    (gltf) => {
      const root = gltf.scene;
      scene.add(root);
      root.traverse((node) => {
        const kind = node.userData && node.userData.kind;
        const name = node.userData.name ?? node.name;
        if (kind === 'object') status.objects.push(name);
        else if (kind === 'light') status.lights.push(node.userData.ambient ? `${name} (ambient)` : name);
        else if (kind === 'camera') status.cameras.push(name);
      });
      addList(panel, 'Objects', status.objects, 'none');
      addList(panel, 'Lights', status.lights, 'none');
      if (still) {
        addList(panel, 'Cameras', status.cameras, 'none');
        drawStill(gltf);
        return;
      }
      const cameras = documentCameras(root);
      addCameraChoices(panel, cameras);
      if (gltf.animations.length > 0) {
        mixer = new THREE.AnimationMixer(root);
        for (const clip of gltf.animations) mixer.clipAction(clip).play();
        const note = document.createElement('p');
        note.textContent = `Playing ${gltf.animations.map((clip) => `${clip.name || 'animation'} (${clip.duration.toFixed(2)} s)`).join(', ')}`;
        panel.appendChild(note);
      }
      resize();
      frame(root);
      // The page opens as the document's author framed it, through its first camera; the orbit view is a
      // click away.
      root.updateMatrixWorld(true);
      lookThrough(cameras[0] || null);
      requestAnimationFrame(render);
    },
    (error) => showError(`The scene could not be read: ${error.message || error}`),
  );
}

resize();
load();
