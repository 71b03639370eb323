// Validates every OpenAPI export (*.openapi.json, *.openapi.yaml) in a folder with
// @readme/openapi-parser: the OpenAPI schema and its own checks (array items, path parameters,
// duplicate parameters and operation ids). Exits 1 when a document is invalid or none is found.
//
//   node validate.mjs <folder>
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { compileErrors, validate } from "@readme/openapi-parser";

const folder = process.argv[2];
if (!folder) {
  console.error("usage: node validate.mjs <folder>");
  process.exit(2);
}
const files = readdirSync(folder)
  .filter((name) => /\.openapi\.(json|yaml)$/.test(name))
  .sort();
if (files.length === 0) {
  console.error(`openapi-check: no exports in ${folder}`);
  process.exit(1);
}

let failed = 0;
for (const name of files) {
  // The exports refer only inside themselves; nothing outside the file is read or fetched.
  const result = await validate(join(folder, name), {
    resolve: { external: false },
    validate: { errors: { codeFrames: false } },
  });
  if (result.valid) {
    console.log(`openapi-check: ${name} is valid`);
  } else {
    failed++;
    console.error(`openapi-check: ${name} is invalid\n${compileErrors(result)}`);
  }
}
process.exit(failed === 0 ? 0 : 1);
