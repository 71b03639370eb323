#!/usr/bin/env python3
"""Checks the schemas of the OpenAPI 3.1 exports (*.openapi.json) with a JSON Schema 2020-12
validator (python3-jsonschema, whose meta-schemas are bundled: nothing is fetched):

- every schema the export writes (models, parameters, request and response bodies) is valid
  against the 2020-12 meta-schema;
- against the source fixture it came from (<stem>-<ext>.openapi.json from <stem>.<ext>): where
  an OpenAPI 3.0 or Swagger 2.0 model says `nullable` / `x-nullable` true, the exported schema
  admits null, and where a model gives a type other than "null" and no such flag, it refuses
  null; an OpenAPI 3.1 source's models are exported as written.

    check_schemas.py <exports-folder> <fixtures-folder>
"""

import json
import os
import sys
import urllib.parse

import jsonschema
import yaml

Validator = jsonschema.Draft202012Validator
META = Validator(Validator.META_SCHEMA)

SCHEMA_MAPS = ("$defs", "definitions", "dependentSchemas", "patternProperties", "properties")
SCHEMA_VALUES = ("additionalItems", "additionalProperties", "contains", "contentSchema", "else", "if",
                 "items", "not", "propertyNames", "then", "unevaluatedItems", "unevaluatedProperties")
SCHEMA_LISTS = ("allOf", "anyOf", "items", "oneOf", "prefixItems")


def subschemas(schema, path):
    """(path, subschema) for every schema below `schema`, depth first."""
    if not isinstance(schema, dict):
        return
    for key in SCHEMA_MAPS:
        if isinstance(schema.get(key), dict):
            for name, sub in schema[key].items():
                yield path + [key, name], sub
                yield from subschemas(sub, path + [key, name])
    for key in SCHEMA_VALUES:
        if isinstance(schema.get(key), (dict, bool)):
            yield path + [key], schema[key]
            yield from subschemas(schema[key], path + [key])
    for key in SCHEMA_LISTS:
        if isinstance(schema.get(key), list):
            for i, sub in enumerate(schema[key]):
                yield path + [key, str(i)], sub
                yield from subschemas(sub, path + [key, str(i)])


def written_schemas(document):
    """(pointer tokens, schema) for every schema the export writes at the top of a schema tree."""
    for name, schema in document.get("components", {}).get("schemas", {}).items():
        yield ["components", "schemas", name], schema
    for path, item in document.get("paths", {}).items():
        for method, operation in item.items():
            at = ["paths", path, method]
            for i, parameter in enumerate(operation.get("parameters", [])):
                yield at + ["parameters", str(i), "schema"], parameter["schema"]
            for media_type, media in operation.get("requestBody", {}).get("content", {}).items():
                yield at + ["requestBody", "content", media_type, "schema"], media["schema"]
            for status, response in operation.get("responses", {}).items():
                for media_type, media in response.get("content", {}).items():
                    yield at + ["responses", status, "content", media_type, "schema"], media["schema"]


def pointer(tokens):
    escaped = (t.replace("~", "~0").replace("/", "~1") for t in tokens)
    return "#/" + "/".join(urllib.parse.quote(t, safe="") for t in escaped)


def follow(document, tokens):
    """The exported schema at `tokens`; where the export wrapped a nullable schema as
    {"anyOf": [schema, {"type": "null"}]}, the path goes on inside the first choice."""
    node, walked = document, []
    for token in tokens:
        while isinstance(node, dict) and token not in node and isinstance(node.get("anyOf"), list) \
                and len(node["anyOf"]) == 2 and node["anyOf"][1] == {"type": "null"}:
            node, walked = node["anyOf"][0], walked + ["anyOf", "0"]
        if isinstance(node, list) and token.isdigit() and int(token) < len(node):
            node, walked = node[int(token)], walked + [token]
        elif isinstance(node, dict) and token in node:
            node, walked = node[token], walked + [token]
        else:
            return None
    return walked


def admits(document, tokens, instance):
    # The whole export is the schema resource, so that "#/components/schemas/..." resolves in it.
    resource = dict(document)
    resource["$ref"] = pointer(tokens)
    return Validator(resource).is_valid(instance)


def load_source(fixtures, export_name):
    stem, _, rest = export_name.partition(".openapi.")
    base, _, extension = stem.rpartition("-")
    path = os.path.join(fixtures, base + "." + extension)
    if not os.path.isfile(path):
        return None
    with open(path, encoding="utf-8-sig") as f:
        return json.load(f) if extension == "json" else yaml.safe_load(f)


def source_models(source):
    if "swagger" in source:
        return source.get("definitions") or {}
    return (source.get("components") or {}).get("schemas") or {}


def check(document, source, name):
    failures = []
    for tokens, schema in written_schemas(document):
        for error in META.iter_errors(schema):
            failures.append(f"{pointer(tokens)} is no 2020-12 schema: {error.message}")
    if source is None:
        return failures
    exported_models = document["components"]["schemas"]
    is_31 = str(source.get("openapi", "")).startswith("3.1.")
    flag = "x-nullable" if "swagger" in source else "nullable"
    # A model whose name the export had to change is met under the key the export records for it.
    key_of = {name: key for key, name in (document["components"].get("x-vexlin-model-names") or {}).items()}
    checked = 0
    for model, stored in source_models(source).items():
        key = key_of.get(model, model)
        if key not in exported_models:
            failures.append(f"model {model} is not exported")
            continue
        if is_31:
            if exported_models[key] != stored:
                failures.append(f"model {model} of an OpenAPI 3.1 source is not exported as written")
            continue
        for path, sub in [([], stored)] + list(subschemas(stored, [])):
            if not isinstance(sub, dict):
                continue
            walked = follow(exported_models[key], path)
            if walked is None:
                failures.append(f"model {model}: nothing exported at {pointer(path)}")
                continue
            at = ["components", "schemas", key] + walked
            if sub.get(flag) is True:
                checked += 1
                if not admits(document, at, None):
                    failures.append(f"{pointer(at)} refuses null, though the source says {flag}: true")
            elif isinstance(sub.get("type"), str) and sub["type"] != "null" and "$ref" not in sub:
                checked += 1
                if admits(document, at, None):
                    failures.append(f"{pointer(at)} admits null, though the source gives type {sub['type']}")
    if checked:
        print(f"check-schemas: {name}: null checked at {checked} places")
    return failures


def main():
    if len(sys.argv) != 3:
        print("usage: check_schemas.py <exports-folder> <fixtures-folder>", file=sys.stderr)
        return 2
    folder, fixtures = sys.argv[1], sys.argv[2]
    names = sorted(n for n in os.listdir(folder) if n.endswith(".openapi.json"))
    if not names:
        print(f"check-schemas: no exports in {folder}", file=sys.stderr)
        return 1
    failed = 0
    for name in names:
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            document = json.load(f)
        failures = check(document, load_source(fixtures, name), name)
        if failures:
            failed += 1
            print(f"check-schemas: {name}:\n  " + "\n  ".join(failures), file=sys.stderr)
        else:
            print(f"check-schemas: {name}: every schema is valid 2020-12")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
