// Bundles viewer.js with three.js into one script for scene-import's --view page.
// Usage: node bundle.mjs OUTPUT.js
import { build } from 'esbuild';
import { fileURLToPath } from 'node:url';

await build({
  entryPoints: [fileURLToPath(new URL('./viewer.js', import.meta.url))],
  outfile: process.argv[2],
  bundle: true,
  minify: true,
  format: 'iife',
  target: 'es2020',
  logLevel: 'warning',
  legalComments: 'eof',
});
