// The script of scene-import's --view page: shows the .glb inlined in the page with orbit controls, plays
// its animation and lists the objects, lights and cameras the import made. Bundled with three.js into one
// script, so the page needs nothing from the network.
import * as THREE from 'three';
import { OrbitControls } from 'three/addons/controls/OrbitControls.js';
import { GLTFLoader } from 'three/addons/loaders/GLTFLoader.js';

// What a test or a person can ask the page: ready once the scene has been drawn, or the error that stopped it.
const status = { ready: false, error: null, frames: 0, objects: [], lights: [], cameras: [] };
window.sceneViewer = status;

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
  document.getElementById('panel').appendChild(note);
}

const canvas = document.getElementById('view');
const renderer = new THREE.WebGLRenderer({ canvas, antialias: true, preserveDrawingBuffer: true });
renderer.setPixelRatio(window.devicePixelRatio);
renderer.setClearColor(0x1d2129);
const scene = new THREE.Scene();
// The export's own lights are in physical units with the host's unit intensity, too faint to show the
// scene alone; a sky light and a light at the viewer make every surface visible.
scene.add(new THREE.HemisphereLight(0xffffff, 0x404050, 1.6));
const camera = new THREE.PerspectiveCamera(45, 1, 0.01, 1000);
const headLight = new THREE.DirectionalLight(0xffffff, 1.4);
camera.add(headLight);
scene.add(camera);
const controls = new OrbitControls(camera, canvas);
controls.enableDamping = true;
const clock = new THREE.Clock();
let mixer = null;

function resize() {
  const width = canvas.clientWidth || window.innerWidth;
  const height = canvas.clientHeight || window.innerHeight;
  renderer.setSize(width, height, false);
  camera.aspect = width / Math.max(height, 1);
  camera.updateProjectionMatrix();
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
  camera.updateProjectionMatrix();
  controls.target.copy(centre);
  controls.update();
  headLight.position.set(0, 0, 0);
  headLight.target.position.set(0, 0, -1);
  camera.add(headLight.target);
}

function render() {
  const delta = clock.getDelta();
  if (mixer) mixer.update(delta);
  controls.update();
  renderer.render(scene, camera);
  status.frames += 1;
  if (status.frames >= 3 && !status.error) status.ready = true;
  requestAnimationFrame(render);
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
      addList(panel, 'Cameras', status.cameras, 'none');
      if (gltf.animations.length > 0) {
        mixer = new THREE.AnimationMixer(root);
        for (const clip of gltf.animations) mixer.clipAction(clip).play();
        const note = document.createElement('p');
        note.textContent = `Playing ${gltf.animations.map((clip) => `${clip.name || 'animation'} (${clip.duration.toFixed(2)} s)`).join(', ')}`;
        panel.appendChild(note);
      }
      resize();
      frame(root);
      requestAnimationFrame(render);
    },
    (error) => showError(`The scene could not be read: ${error.message || error}`),
  );
}

resize();
load();
