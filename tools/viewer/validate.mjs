// Runs the Khronos glTF validator over .glb and .gltf files: one line per file with its counts, then every
// error. Exits 1 when any file has an error (warnings and hints are reported, not failed).
import { readFileSync } from 'node:fs';
import { basename } from 'node:path';
import validator from 'gltf-validator';

let failed = false;
for (const file of process.argv.slice(2)) {
  const report = await validator.validateBytes(new Uint8Array(readFileSync(file)), {
    uri: basename(file),
    maxIssues: 0,
    externalResourceFunction: (uri) => Promise.reject(new Error(`no external resource expected: ${uri}`)),
  });
  const issues = report.issues;
  console.log(`${file}: ${issues.numErrors} errors, ${issues.numWarnings} warnings, ${issues.numInfos} infos, ${issues.numHints} hints`);
  for (const message of issues.messages) {
    if (message.severity === 0 || process.env.GLTF_VALIDATE_VERBOSE) {
      console.log(`  [${message.severity}] ${message.code} ${message.pointer ?? ''}: ${message.message}`);
    }
  }
  if (issues.numErrors > 0) failed = true;
}
process.exit(failed ? 1 : 0);
