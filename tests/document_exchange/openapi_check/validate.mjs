// Validates every OpenAPI export (*.openapi.json, *.openapi.yaml) in a folder with
// @readme/openapi-parser: the OpenAPI schema and its own checks (array items, path parameters,
// duplicate parameters and operation ids). Exits 1 when a document is invalid or none is found.
//
// known_refusals.json names the exports the validator is known to refuse, each with the reason
// and a text of the refusal: a limit of the export, checked so that the list stays true. Such an
// export must be refused with that text; one that validates, or a listed export that is missing,
// fails the check too.
//
//   node validate.mjs <folder>
import { readFileSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { compileErrors, validate } from "@readme/openapi-parser";

const knownRefusals = JSON.parse(
  readFileSync(join(dirname(fileURLToPath(import.meta.url)), "known_refusals.json"), "utf8"),
);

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
for (const name of Object.keys(knownRefusals)) {
  if (!files.includes(name)) {
    failed++;
    console.error(`openapi-check: ${name} is listed in known_refusals.json but was not written`);
  }
}
for (const name of files) {
  // The exports refer only inside themselves; nothing outside the file is read or fetched.
  const result = await validate(join(folder, name), {
    resolve: { external: false },
    validate: { errors: { codeFrames: false } },
  });
  const known = knownRefusals[name];
  if (known) {
    const errors = result.valid ? "" : compileErrors(result);
    if (!result.valid && errors.includes(known.refusal)) {
      console.log(`openapi-check: ${name} is refused as known: ${known.why}`);
    } else {
      failed++;
      console.error(
        result.valid
          ? `openapi-check: ${name} is valid now: take it out of known_refusals.json`
          : `openapi-check: ${name} is refused otherwise than known_refusals.json says\n${errors}`,
      );
    }
  } else if (result.valid) {
    console.log(`openapi-check: ${name} is valid`);
  } else {
    failed++;
    console.error(`openapi-check: ${name} is invalid\n${compileErrors(result)}`);
  }
}
process.exit(failed === 0 ? 0 : 1);
