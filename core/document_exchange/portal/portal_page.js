(function () {
  "use strict";
  var data = window.__VEXLIN_PORTAL__;
  try { delete window.__VEXLIN_PORTAL__; } catch (e) { window.__VEXLIN_PORTAL__ = undefined; }
  if (window.__VEXLIN_PORTAL__ !== undefined) window.__VEXLIN_PORTAL__ = undefined;
  if (!data || typeof data !== "object" || data.portal_schema_version !== 2) return;

  var METHODS = ["GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"];
  var TAB_LABELS = { curl: "cURL", java_script_fetch: "JavaScript Fetch", php_curl: "PHP cURL", python_requests: "Python requests", java_http_client: "Java HttpClient" };
  var KEYWORDS = {
    curl: ["curl"],
    java_script_fetch: ["await", "const", "let", "var", "async", "function", "return", "throw", "new", "if", "else", "try", "catch", "true", "false", "null", "undefined"],
    php_curl: ["true", "false", "null", "if", "else", "throw", "new", "echo"],
    python_requests: ["import", "from", "as", "if", "else", "raise", "try", "except", "True", "False", "None"],
    java_http_client: ["import", "new", "class", "public", "private", "protected", "static", "final", "throws", "true", "false", "null"]
  };
  var FUNCTIONS = ["curl", "fetch", "stringify", "json", "log", "curl_init", "curl_setopt_array", "curl_exec", "curl_error", "curl_close", "request", "raise_for_status", "print", "newHttpClient", "newBuilder", "create", "header", "method", "build", "send", "ofString", "noBody", "body"];
  var LITERALS = ["true", "false", "null", "True", "False", "None"];
  // The client's credential names (core/credentials/names.hpp), fragments and whole names.
  var SENSITIVE = ["authorization", "proxyauthorization", "cookie", "setcookie", "password", "passwd", "secret", "token", "session", "apikey", "privatekey", "signature"];
  var SENSITIVE_NAMES = ["xvexlinpublicrequestticket", "xauth"];
  var EXAMPLE_NODE_BUDGET = 10000;
  var MAX_DERIVED_ROWS = 200;

  function arr(v) { return Array.isArray(v) ? v : []; }
  function text(v, fallback) { return typeof v === "string" ? v : (fallback === undefined ? "" : fallback); }
  function trim(v) { return typeof v === "string" ? v.trim() : ""; }
  function isObj(v) { return v !== null && typeof v === "object" && !Array.isArray(v); }
  // A number a JavaScript number would not show as written comes as {"$vexlin.number": text}.
  var NUMBER_KEY = "$vexlin.number";
  function numberText(v) {
    if (!isObj(v) || typeof v[NUMBER_KEY] !== "string") return null;
    var keys = Object.keys(v);
    return keys.length === 1 ? v[NUMBER_KEY] : null;
  }
  // JSON text of `v`, such numbers written as their text.
  function jsonText(v, indent) {
    var texts = [];
    var t = JSON.stringify(v, function (key, value) {
      var n = numberText(value);
      if (n === null) return value;
      texts.push(n);
      return "\u0000" + (texts.length - 1) + "\u0000";
    }, indent);
    if (t === undefined || !texts.length) return t;
    return t.replace(/"\\u0000(\d+)\\u0000"/g, function (all, i) { return texts[Number(i)]; });
  }
  function displayValue(v) {
    if (v === null || v === undefined) return "";
    if (typeof v === "string") return v;
    if (typeof v === "number" || typeof v === "boolean") return String(v);
    var n = numberText(v);
    if (n !== null) return n;
    try { return jsonText(v); } catch (e) { return ""; }
  }
  function pretty(v) { try { var t = jsonText(v, 2); return t === undefined ? "null" : t; } catch (e) { return "{}"; } }
  function isSensitive(name) {
    var n = String(name).replace(/[^A-Za-z0-9]/g, "").toLowerCase();
    for (var i = 0; i < SENSITIVE.length; i++) if (n.indexOf(SENSITIVE[i]) >= 0) return true;
    return SENSITIVE_NAMES.indexOf(n) >= 0;
  }

  var groups = arr(data.groups), operations = arr(data.operations), schemas = arr(data.schemas);
  var snippets = isObj(data.snippets) ? data.snippets : {};
  var placeholder = text(data.origin_placeholder);
  var project = isObj(data.project) ? data.project : {};
  var product = isObj(data.product) ? data.product : {};
  var projectName = text(project.name) || "项目";
  var documentTitle = text(project.document_title) || "API 文档";
  var versionLabel = text(project.version) || "正式发布版本";
  var productName = text(product.name) || "Vexlin Vuru";

  function $(id) { return document.getElementById(id); }
  function el(tag, cls, content) {
    var node = document.createElement(tag);
    if (cls) node.className = cls;
    if (content !== undefined && content !== null) node.textContent = content;
    return node;
  }
  function add(parent) { for (var i = 1; i < arguments.length; i++) if (arguments[i]) parent.appendChild(arguments[i]); return parent; }

  function opMethod(op) { return text(op.method, "GET").trim().toUpperCase(); }
  function opName(op) { return text(op.name) || "未命名接口"; }
  function opPath(op) { return text(op.path) || "/"; }
  function opId(op) { return trim(op.id); }
  function schemaName(s) { return text(s.name) || "未命名模型"; }
  function badge(method) {
    var cls = "portal-method";
    if (METHODS.indexOf(method) >= 0) cls += " method-" + method.toLowerCase();
    return el("span", cls, method);
  }
  function groupOf(op) {
    var id = text(op.group_id);
    for (var i = 0; i < groups.length; i++) {
      if (isObj(groups[i]) && text(groups[i].id) === id) {
        var name = groups[i].name;
        return typeof name === "string" ? name : (id || "默认分组");
      }
    }
    return "默认分组";
  }
  function operationRoute(op) { return "#/operation/" + encodeURIComponent(opId(op)); }
  function schemaRoute(s) { return "#/schema/" + encodeURIComponent(text(s.name)); }

  // Toast and copy.
  var toastTimer = 0;
  function toast(message) {
    var node = $("portal-toast");
    if (!node) return;
    node.textContent = message;
    node.classList.add("is-visible");
    clearTimeout(toastTimer);
    toastTimer = setTimeout(function () { node.classList.remove("is-visible"); }, 1800);
  }
  function copy(value, message) {
    function fallback() {
      try {
        var area = document.createElement("textarea");
        area.value = value;
        area.setAttribute("readonly", "");
        area.style.position = "fixed";
        area.style.opacity = "0";
        document.body.appendChild(area);
        area.select();
        var ok = document.execCommand("copy");
        document.body.removeChild(area);
        toast(ok ? message : "复制失败，请手动选择内容");
      } catch (e) { toast("复制失败，请手动选择内容"); }
    }
    if (navigator.clipboard && window.isSecureContext) {
      navigator.clipboard.writeText(value).then(function () { toast(message); }, fallback);
    } else {
      fallback();
    }
  }

  // Highlighting: tokens become spans or text nodes, never markup.
  var TOKEN = /(\/\*[\s\S]*?\*\/)|(\/\/[^\n]*)|(#[^\n]*)|(`(?:\\[\s\S]|[^`\\])*`)|("(?:\\[\s\S]|[^"\\])*")|('(?:\\[\s\S]|[^'\\])*')|(\b\d+(?:\.\d+)?\b)|(--[A-Za-z][A-Za-z0-9-]*)|(<\?php)|(\$[A-Za-z_][A-Za-z0-9_]*)|([A-Za-z_][A-Za-z0-9_]*)/g;
  function highlight(code, language) {
    var out = document.createDocumentFragment();
    var keywords = KEYWORDS[language] || [];
    var last = 0, m;
    TOKEN.lastIndex = 0;
    while ((m = TOKEN.exec(code)) !== null) {
      if (m.index > last) out.appendChild(document.createTextNode(code.slice(last, m.index)));
      var t = m[0], cls = "";
      if (m[1] || m[2] || m[3]) cls = "portal-token-comment";
      else if (m[4] || m[5] || m[6]) cls = "portal-token-string";
      else if (m[7]) cls = "portal-token-number";
      else if (m[8]) cls = "portal-token-option";
      else if (m[9]) cls = "portal-token-tag";
      else if (m[10]) cls = "portal-token-variable";
      else if (LITERALS.indexOf(t) >= 0) cls = "portal-token-literal";
      else if (keywords.indexOf(t) >= 0) cls = "portal-token-keyword";
      else if (FUNCTIONS.indexOf(t) >= 0) cls = "portal-token-function";
      out.appendChild(cls ? el("span", cls, t) : document.createTextNode(t));
      last = m.index + t.length;
      if (t.length === 0) TOKEN.lastIndex++;
    }
    if (last < code.length) out.appendChild(document.createTextNode(code.slice(last)));
    return out;
  }

  function jsonInto(parent, v, level) {
    function p(s) { parent.appendChild(el("span", "portal-token-punctuation", s)); }
    function pad(n) { parent.appendChild(document.createTextNode("\n" + new Array(n * 2 + 1).join(" "))); }
    if (v === null || typeof v === "boolean") { parent.appendChild(el("span", "portal-token-literal", String(v))); return; }
    if (typeof v === "number") { parent.appendChild(el("span", "portal-token-number", String(v))); return; }
    if (numberText(v) !== null) { parent.appendChild(el("span", "portal-token-number", numberText(v))); return; }
    if (typeof v === "string") { parent.appendChild(el("span", "portal-token-string", JSON.stringify(v))); return; }
    if (Array.isArray(v)) {
      if (!v.length) { p("[]"); return; }
      p("[");
      for (var i = 0; i < v.length; i++) { pad(level + 1); jsonInto(parent, v[i], level + 1); if (i + 1 < v.length) p(","); }
      pad(level); p("]");
      return;
    }
    if (isObj(v)) {
      var keys = Object.keys(v);
      if (!keys.length) { p("{}"); return; }
      p("{");
      for (var k = 0; k < keys.length; k++) {
        pad(level + 1);
        parent.appendChild(el("span", "portal-token-property", JSON.stringify(keys[k])));
        p(": ");
        jsonInto(parent, v[keys[k]], level + 1);
        if (k + 1 < keys.length) p(",");
      }
      pad(level); p("}");
      return;
    }
    parent.appendChild(el("span", "portal-token-literal", "null"));
  }
  function jsonBlock(v) {
    var pre = el("pre"), code = el("code");
    code.setAttribute("data-language", "json");
    jsonInto(code, v === undefined ? null : v, 0);
    return add(pre, code);
  }

  // Schemas of the data by name, for $ref expansion.
  var schemaByName = {};
  schemas.forEach(function (s) { if (isObj(s) && typeof s.name === "string" && !(s.name in schemaByName)) schemaByName[s.name] = s; });
  function refName(ref) {
    if (typeof ref !== "string" || ref.indexOf("#/components/schemas/") !== 0) return null;
    var seg = ref.slice(21).split("/")[0];
    try { seg = decodeURIComponent(seg); } catch (e) { return null; }
    return seg.replace(/~1/g, "/").replace(/~0/g, "~");
  }
  function refTarget(ref) {
    var name = refName(ref);
    if (name === null || !Object.prototype.hasOwnProperty.call(schemaByName, name)) return null;
    var s = schemaByName[name];
    return { name: name, schema: s.schema };
  }
  function typeLabel(s) {
    if (!isObj(s)) return "unknown";
    if (typeof s.$ref === "string") { var n = refName(s.$ref); return n === null ? "unknown" : n; }
    if (Array.isArray(s.type)) return s.type.map(String).join(" | ");
    if (s.type === "array") return s.items ? "array<" + typeLabel(s.items) + ">" : "array";
    if (typeof s.type === "string") return s.type;
    if (Array.isArray(s.oneOf)) return s.oneOf.map(typeLabel).join(" | ");
    if (Array.isArray(s.anyOf)) return s.anyOf.map(typeLabel).join(" | ");
    if (Array.isArray(s.allOf)) return s.allOf.map(typeLabel).join(" & ");
    if (isObj(s.properties)) return "object";
    return "unknown";
  }
  function deriveFields(schema) {
    var rows = [];
    function walk(s, prefix, depth, seen) {
      if (rows.length >= MAX_DERIVED_ROWS || depth > 3 || !isObj(s)) return;
      if (typeof s.$ref === "string") {
        var target = refTarget(s.$ref);
        if (!target || seen.indexOf(target.name) >= 0) return;
        walk(target.schema, prefix, depth, seen.concat([target.name]));
        return;
      }
      if (s.type === "array" && s.items) { walk(s.items, prefix + "[]", depth, seen); return; }
      if (!isObj(s.properties)) return;
      var required = arr(s.required);
      Object.keys(s.properties).forEach(function (key) {
        if (rows.length >= MAX_DERIVED_ROWS) return;
        var prop = s.properties[key];
        var name = prefix ? prefix + "." + key : key;
        var example = "";
        // The page's data is already redacted (a credential's data reads "<redacted>", what is
        // plainly no secret is kept); a credential-like property without data shows the marker.
        if (isObj(prop) && "example" in prop) example = prop.example;
        else if (isObj(prop) && "default" in prop) example = prop["default"];
        else if (isObj(prop) && Array.isArray(prop["enum"]) && prop["enum"].length) example = prop["enum"][0];
        else if (isSensitive(key)) example = "<redacted>";
        rows.push({ name: name, type: typeLabel(prop), required: required.indexOf(key) >= 0, example: example, description: isObj(prop) ? text(prop.description) : "" });
        if (isObj(prop) && prop.type === "array" && prop.items) walk(prop.items, name + "[]", depth + 1, seen);
        else walk(prop, name, depth + 1, seen);
      });
    }
    walk(schema, "", 0, []);
    return rows;
  }
  function deriveExample(schema) {
    var budget = EXAMPLE_NODE_BUDGET;
    function gen(s, name, depth, seen) {
      if (budget <= 0) return undefined;
      budget--;
      if (depth > 6) return null;
      if (s === true) return {};
      if (!isObj(s)) return null;
      if ("example" in s) return s.example;
      if ("default" in s) return s["default"];
      if ("const" in s) return s["const"];
      if (Array.isArray(s["enum"]) && s["enum"].length) return s["enum"][0];
      if (name !== null && isSensitive(name)) return "<redacted>";
      if (typeof s.$ref === "string") {
        var target = refTarget(s.$ref);
        if (!target || seen.indexOf(target.name) >= 0) return {};
        return gen(target.schema, name, depth + 1, seen.concat([target.name]));
      }
      if (Array.isArray(s.allOf)) {
        var merged = {};
        s.allOf.forEach(function (part) { var v = gen(part, name, depth + 1, seen); if (isObj(v)) Object.keys(v).forEach(function (k) { merged[k] = v[k]; }); });
        return merged;
      }
      if (Array.isArray(s.oneOf) && s.oneOf.length) return gen(s.oneOf[0], name, depth + 1, seen);
      if (Array.isArray(s.anyOf) && s.anyOf.length) return gen(s.anyOf[0], name, depth + 1, seen);
      if (s.type === "object" || isObj(s.properties)) {
        var out = {};
        if (isObj(s.properties)) Object.keys(s.properties).forEach(function (k) { var v = gen(s.properties[k], k, depth + 1, seen); if (v !== undefined) out[k] = v; });
        return out;
      }
      if (s.type === "array") {
        if (!s.items) return [];
        var item = gen(s.items, name, depth + 1, seen);
        return item === null || item === undefined ? [] : [item];
      }
      if (s.type === "integer" || s.type === "number") return 0;
      if (s.type === "boolean") return true;
      if (s.type === "null") return null;
      if (s.type === "string") {
        if (s.format === "date") return "2026-01-01";
        if (s.format === "date-time") return "2026-01-01T00:00:00Z";
        if (s.format === "uuid") return "00000000-0000-4000-8000-000000000000";
        if (s.format === "email") return "user@example.com";
        return "string";
      }
      return null;
    }
    var v = gen(schema, null, 0, []);
    return v === undefined ? null : v;
  }

  function fieldTable(fields) {
    var wrap = el("div", "portal-table-wrap"), table = el("table", "portal-table");
    var head = el("tr");
    ["名称", "类型", "必填", "示例", "说明"].forEach(function (h) { head.appendChild(el("th", null, h)); });
    add(table, add(el("thead"), head));
    var body = el("tbody");
    fields.forEach(function (f) {
      if (!isObj(f)) f = {};
      var row = el("tr");
      add(row, el("td", null, text(f.name)), el("td", null, text(f.type) || "string"),
        add(el("td"), f.required ? el("span", "portal-required", "是") : el("span", "portal-muted", "否")),
        el("td", null, displayValue(f.example)), el("td", null, text(f.description)));
      body.appendChild(row);
    });
    return add(wrap, add(table, body));
  }
  function storedExample(op, side) {
    var examples = arr(op.examples);
    for (var i = 0; i < examples.length; i++) {
      var e = examples[i];
      if (!isObj(e) || !(side in e)) continue;
      var v = e[side];
      if (isObj(v) && ("query" in v || "headers" in v || "body" in v || "status_code" in v)) {
        if ("body" in v) return { value: v.body };
        continue;
      }
      return { value: v };
    }
    return null;
  }
  function section(title) { var s = el("section", "portal-section"); s.appendChild(el("h3", null, title)); return s; }

  function clearMain(focus) {
    var main = $("portal-main");
    while (main.firstChild) main.removeChild(main.firstChild);
    if (focus) { try { main.focus({ preventScroll: true }); } catch (e) { main.focus(); } }
    return main;
  }
  function setTitle(view) { document.title = (view ? view + " · " : "") + (text(project.name) || "项目 API 文档"); }

  function renderHome(main) {
    setTitle("");
    var header = el("header");
    add(header, el("div", "portal-eyebrow", documentTitle + " · " + versionLabel), el("h2", null, projectName), el("p", null, text(project.description)));
    main.appendChild(header);
    var stats = el("div", "portal-stat-grid");
    [[operations.length, "接口"], [schemas.length, "数据模型"], [groups.length, "分组"]].forEach(function (s) {
      add(stats, add(el("div", "portal-stat-card"), el("strong", null, String(s[0])), el("span", null, s[1])));
    });
    main.appendChild(stats);
    if (operations.length) {
      var dist = section("Method 分布");
      METHODS.forEach(function (m) {
        var count = operations.filter(function (op) { return isObj(op) && opMethod(op) === m; }).length;
        if (!count) return;
        var row = el("div", "portal-method-row"), bar = el("progress");
        bar.max = Math.max(operations.length, 1);
        bar.value = count;
        dist.appendChild(add(row, badge(m), el("span", null, " " + count + " "), bar));
      });
      main.appendChild(dist);
    }
    var groupSection = section("接口分组");
    if (!groups.length) groupSection.appendChild(el("p", "portal-muted", "当前发布版本没有接口分组。"));
    var grid = el("div", "portal-card-grid");
    groups.forEach(function (g) {
      if (!isObj(g)) return;
      var ops = operations.filter(function (op) { return isObj(op) && text(op.group_id) === text(g.id); });
      var card;
      if (ops.length) {
        card = el("a", "portal-card");
        card.href = operationRoute(ops[0]);
        add(card, el("strong", null, text(g.name) || "默认分组"), el("div", "portal-muted", ops.length + " 个接口"));
      } else {
        card = add(el("div", "portal-card"), el("strong", null, text(g.name) || "默认分组"), el("div", "portal-muted", "暂无接口"));
      }
      grid.appendChild(card);
    });
    if (groups.length) groupSection.appendChild(grid);
    main.appendChild(groupSection);
  }

  function operationMarkdown(op) {
    function cell(v) { return String(v).replace(/\|/g, "\\|").replace(/\n/g, "<br>"); }
    var lines = ["## " + opMethod(op) + " " + opPath(op) + " — " + opName(op), ""];
    if (text(op.description)) lines.push(text(op.description), "");
    [["Path 参数", op.path_fields], ["Query 参数", op.query_fields], ["请求 Header", op.header_fields]].forEach(function (t) {
      var fields = arr(t[1]);
      if (!fields.length) return;
      lines.push("#### " + t[0], "", "| 名称 | 类型 | 必填 | 示例 | 说明 |", "|---|---|---:|---|---|");
      fields.forEach(function (f) {
        if (!isObj(f)) f = {};
        lines.push("| " + cell(text(f.name)) + " | " + cell(text(f.type) || "string") + " | " + (f.required ? "是" : "否") + " | " + cell(displayValue(f.example)) + " | " + cell(text(f.description)) + " |");
      });
      lines.push("");
    });
    if (op.request_schema !== undefined && op.request_schema !== null) lines.push("#### 请求 Schema", "", "```json", pretty(op.request_schema), "```", "");
    lines.push("#### 响应状态", "", "HTTP " + (op.response_status_code || 200), "");
    if (op.response_schema !== undefined && op.response_schema !== null) lines.push("#### 响应 Schema", "", "```json", pretty(op.response_schema), "```", "");
    return lines.join("\n");
  }

  function exampleColumn(stored, schema, storedTitle, none) {
    var col = el("div");
    if (stored) {
      col.appendChild(el("h4", null, storedTitle));
      col.appendChild(stored.value === null || stored.value === undefined ? el("p", "portal-muted", none) : jsonBlock(stored.value));
    } else if (schema !== undefined && schema !== null) {
      col.appendChild(el("h4", null, "Schema 建议示例"));
      var derived = deriveExample(schema);
      col.appendChild(derived === null ? el("p", "portal-muted", none) : jsonBlock(derived));
    } else {
      col.appendChild(el("h4", null, storedTitle));
      col.appendChild(el("p", "portal-muted", none));
    }
    return col;
  }
  function schemaDetails(summary, schema) {
    if (schema === undefined || schema === null) return null;
    return add(el("details"), el("summary", null, summary), jsonBlock(schema));
  }

  function renderOperation(main, op) {
    setTitle(opName(op));
    var header = el("header");
    add(header, el("div", "portal-eyebrow", groupOf(op)), el("h2", null, opName(op)));
    if (text(op.description)) header.appendChild(el("p", null, text(op.description)));
    var pathRow = add(el("div", "portal-path-row"), badge(opMethod(op)), el("code", "portal-path", opPath(op)));
    var actions = el("div", "portal-actions");
    var copyPath = el("button", "portal-button", "复制 Path");
    copyPath.type = "button";
    copyPath.addEventListener("click", function () { copy(opPath(op), "Path 已复制"); });
    var copyMd = el("button", "portal-button", "复制为 Markdown");
    copyMd.type = "button";
    copyMd.addEventListener("click", function () { copy(operationMarkdown(op), "Markdown 已复制"); });
    add(header, pathRow, add(actions, copyPath, copyMd));
    main.appendChild(header);

    var request = section("请求参数");
    var shown = false;
    [["Path 参数", op.path_fields], ["Query 参数", op.query_fields], ["Header 参数", op.header_fields]].forEach(function (t) {
      var fields = arr(t[1]);
      if (!fields.length) return;
      shown = true;
      add(request, el("h4", null, t[0]), fieldTable(fields));
    });
    var storedRequest = storedExample(op, "request");
    var bodyFields = arr(op.body_fields);
    var hasRequestSchema = op.request_schema !== undefined && op.request_schema !== null;
    if (bodyFields.length || hasRequestSchema || storedRequest) {
      shown = true;
      request.appendChild(el("h4", null, "Request Body"));
      var fields = bodyFields.length ? bodyFields : deriveFields(op.request_schema);
      var left = add(el("div"), el("h4", null, "Body 参数"), fields.length ? fieldTable(fields) : el("p", "portal-muted", "当前请求正文使用自由结构或没有可展开字段。"));
      add(request, add(el("div", "portal-columns"), left, exampleColumn(storedRequest, op.request_schema, "请求示例", "当前接口没有请求正文示例。")));
      add(request, schemaDetails("查看完整请求 Schema", op.request_schema));
    }
    if (!shown) request.appendChild(el("p", "portal-muted", "当前接口没有需要提交的请求参数。"));
    main.appendChild(request);

    var list = arr(snippets[opId(op)]);
    if (list.length) {
      var code = section("请求示例代码");
      var tabs = el("div", "portal-tabs"), pre = el("pre"), codeNode = el("code");
      var current = "";
      var copyCode = el("button", "portal-button", "复制");
      copyCode.type = "button";
      copyCode.addEventListener("click", function () { copy(current, "代码已复制"); });
      var buttons = [];
      function select(i) {
        var s = isObj(list[i]) ? list[i] : {};
        current = text(s.code);
        if (placeholder) current = current.split(placeholder).join(window.location.origin);
        while (codeNode.firstChild) codeNode.removeChild(codeNode.firstChild);
        codeNode.appendChild(highlight(current, text(s.language)));
        buttons.forEach(function (b, j) { b.classList.toggle("is-active", j === i); });
      }
      list.forEach(function (s, i) {
        var lang = isObj(s) ? text(s.language) : "";
        var b = el("button", "portal-tab-button", TAB_LABELS[lang] || lang || "Code");
        b.type = "button";
        b.addEventListener("click", function () { select(i); });
        buttons.push(b);
        tabs.appendChild(b);
      });
      add(code, tabs, add(pre, codeNode), copyCode);
      select(0);
      main.appendChild(code);
    }

    var response = section("响应结果");
    response.appendChild(add(el("div", "portal-path-row"), el("span", "portal-muted", "状态码"), el("code", null, "HTTP " + (op.response_status_code || 200))));
    var responseFields = arr(op.response_fields).length ? arr(op.response_fields) : deriveFields(op.response_schema);
    var leftR = add(el("div"), el("h4", null, "响应字段"), responseFields.length ? fieldTable(responseFields) : el("p", "portal-muted", "当前响应没有可展开的结构化字段。"));
    add(response, add(el("div", "portal-columns"), leftR, exampleColumn(storedExample(op, "response"), op.response_schema, "响应示例", "当前接口没有响应正文示例。")));
    add(response, schemaDetails("查看完整响应 Schema", op.response_schema));
    main.appendChild(response);

    var index = operations.indexOf(op);
    var prev = index > 0 ? operations[index - 1] : null, next = index >= 0 && index + 1 < operations.length ? operations[index + 1] : null;
    if (isObj(prev) || isObj(next)) {
      var pager = el("nav", "portal-pager");
      pager.setAttribute("aria-label", "接口前后导航");
      [[prev, "上一个接口"], [next, "下一个接口"]].forEach(function (p) {
        if (!isObj(p[0])) { pager.appendChild(el("span")); return; }
        var a = el("a", "portal-card");
        a.href = operationRoute(p[0]);
        add(a, el("div", "portal-muted", p[1]), el("strong", null, opName(p[0])));
        pager.appendChild(a);
      });
      main.appendChild(pager);
    }
  }

  function collectRefs(v, out) {
    if (Array.isArray(v)) { v.forEach(function (x) { collectRefs(x, out); }); return; }
    if (!isObj(v)) return;
    if (typeof v.$ref === "string" && v.$ref.indexOf("#/components/schemas/") === 0) {
      var name = v.$ref.slice(21);
      if (out.indexOf(name) < 0) out.push(name);
    }
    Object.keys(v).forEach(function (k) { collectRefs(v[k], out); });
  }
  function renderSchema(main, s) {
    setTitle(schemaName(s));
    var header = el("header");
    add(header, el("div", "portal-eyebrow", "数据模型"), el("h2", null, schemaName(s)));
    if (text(s.description)) header.appendChild(el("p", null, text(s.description)));
    main.appendChild(header);
    if (s.schema === undefined || s.schema === null) return;
    var sec = section("JSON Schema");
    var refs = [];
    collectRefs(s.schema, refs);
    if (refs.length) {
      var list = el("div", "portal-actions");
      refs.forEach(function (name) {
        if (Object.prototype.hasOwnProperty.call(schemaByName, name)) {
          var a = el("a", "portal-schema-reference", name);
          a.href = "#/schema/" + encodeURIComponent(name);
          list.appendChild(a);
        } else {
          list.appendChild(el("span", "portal-muted", name));
        }
      });
      sec.appendChild(list);
    }
    sec.appendChild(jsonBlock(s.schema));
    main.appendChild(sec);
  }
  function renderNotFound(main, message) {
    setTitle("资源不存在");
    var back = el("a", "portal-button", "返回项目首页");
    back.href = "#/home";
    add(main, add(el("header"), el("div", "portal-eyebrow", "Portal"), el("h2", null, "资源不存在"), el("p", null, message)), back);
  }

  var searchCache = typeof WeakMap === "function" ? new WeakMap() : null;
  function searchText(item, make) {
    if (!searchCache) return make();
    if (!searchCache.has(item)) searchCache.set(item, make());
    return searchCache.get(item);
  }
  function renderSearch(main, query) {
    setTitle("搜索");
    var q = query.trim().toLocaleLowerCase();
    var ops = operations.filter(function (op) {
      return isObj(op) && searchText(op, function () {
        return [opName(op), opPath(op), text(op.description), groupOf(op), pretty(op.path_fields), pretty(op.query_fields), pretty(op.header_fields), pretty(op.body_fields), pretty(op.response_fields), pretty(op.request_schema), pretty(op.response_schema)].join("\n").toLocaleLowerCase();
      }).indexOf(q) >= 0;
    });
    var found = schemas.filter(function (s) {
      return isObj(s) && searchText(s, function () { return [schemaName(s), text(s.description), pretty(s.schema)].join("\n").toLocaleLowerCase(); }).indexOf(q) >= 0;
    });
    add(main, add(el("header"), el("div", "portal-eyebrow", "文档搜索"), el("h2", null, "\u201c" + query.trim() + "\u201d"),
      el("p", null, "找到 " + ops.length + " 个接口、" + found.length + " 个数据模型")));
    if (!ops.length && !found.length) { main.appendChild(el("p", "portal-muted", "没有找到匹配的接口或数据模型。")); return; }
    if (ops.length) {
      var s1 = section("接口");
      ops.forEach(function (op) { var a = el("a", "portal-navigation-item"); a.href = operationRoute(op); s1.appendChild(add(a, badge(opMethod(op)), el("span", null, " " + opName(op) + " "), el("code", "portal-path", opPath(op)))); });
      main.appendChild(s1);
    }
    if (found.length) {
      var s2 = section("数据模型");
      found.forEach(function (s) { var a = el("a", "portal-schema-item"); a.href = schemaRoute(s); s2.appendChild(add(a, el("span", "portal-schema-symbol", "{}"), el("span", null, " " + schemaName(s) + " "), el("span", "portal-muted", text(s.description)))); });
      main.appendChild(s2);
    }
  }

  function setNavigationOpen(open) {
    document.body.classList.toggle("portal-navigation-open", open);
    var toggle = $("portal-navigation-toggle");
    if (toggle) toggle.setAttribute("aria-expanded", open ? "true" : "false");
  }

  function render() {
    var search = $("portal-search-input");
    var query = search ? search.value : "";
    if (query.trim()) { renderSearch(clearMain(false), query); return; }
    var main = clearMain(true);
    var hash = window.location.hash || "";
    var target;
    if (hash.indexOf("#/operation/") === 0) {
      try { target = decodeURIComponent(hash.slice(12)).trim(); } catch (e) { target = null; }
      var op = null;
      for (var i = 0; i < operations.length && target !== null; i++) if (isObj(operations[i]) && opId(operations[i]) === target) { op = operations[i]; break; }
      if (op) renderOperation(main, op); else renderNotFound(main, "接口不存在或未包含在当前发布版本中。");
    } else if (hash.indexOf("#/schema/") === 0) {
      try { target = decodeURIComponent(hash.slice(9)); } catch (e) { target = null; }
      var s = null;
      for (var j = 0; j < schemas.length && target !== null; j++) if (isObj(schemas[j]) && schemas[j].name === target) { s = schemas[j]; break; }
      if (s) renderSchema(main, s); else renderNotFound(main, "数据模型不存在或未包含在当前发布版本中。");
    } else {
      renderHome(main);
    }
    var links = document.querySelectorAll(".portal-navigation-home, .portal-navigation-item, .portal-schema-item");
    for (var k = 0; k < links.length; k++) links[k].classList.toggle("is-active", links[k].getAttribute("href") === (hash || "#/home"));
    setNavigationOpen(false);
    window.scrollTo(0, 0);
  }

  // Start-up.
  var opNav = $("portal-operation-navigation");
  groups.forEach(function (g) {
    if (!isObj(g)) return;
    var ops = operations.filter(function (op) { return isObj(op) && text(op.group_id) === text(g.id); });
    if (!ops.length) return;
    var sec = el("section", "portal-navigation-group");
    sec.appendChild(add(el("div", "portal-navigation-group-title"), el("span", null, text(g.name) || "默认分组"), el("span", "portal-navigation-count", String(ops.length))));
    ops.forEach(function (op) {
      var a = el("a", "portal-navigation-item");
      a.href = operationRoute(op);
      sec.appendChild(add(a, badge(opMethod(op)), el("span", "portal-navigation-item-name", opName(op))));
    });
    opNav.appendChild(sec);
  });
  var schemaNav = $("portal-schema-navigation");
  if (schemas.length) {
    var sec = el("section", "portal-navigation-group");
    sec.appendChild(add(el("div", "portal-navigation-group-title"), el("span", null, "数据模型"), el("span", "portal-navigation-count", String(schemas.length))));
    schemas.forEach(function (s) {
      if (!isObj(s)) return;
      var a = el("a", "portal-schema-item");
      a.href = schemaRoute(s);
      sec.appendChild(add(a, el("span", "portal-schema-symbol", "{}"), el("span", "portal-schema-item-name", schemaName(s))));
    });
    schemaNav.appendChild(sec);
  }
  $("sidebar-project-name").textContent = projectName;
  $("sidebar-document-title").textContent = documentTitle;
  $("sidebar-version").textContent = versionLabel;
  $("sidebar-product-name").textContent = productName;
  $("mobile-project-name").textContent = projectName;
  $("mobile-version").textContent = documentTitle === projectName ? versionLabel : documentTitle + " · " + versionLabel;
  var download = $("portal-download-link");
  try {
    var url = new URL(text(product.download_url));
    if (url.protocol !== "https:") throw new Error("scheme");
    download.href = url.href;
    download.textContent = "获取 " + productName + " 桌面版";
  } catch (e) {
    if (download && download.parentNode) download.parentNode.removeChild(download);
  }

  var searchInput = $("portal-search-input");
  searchInput.addEventListener("input", function () { render(); });
  searchInput.addEventListener("keydown", function (event) {
    if (event.key === "Escape") { searchInput.value = ""; render(); searchInput.blur(); }
  });
  window.addEventListener("hashchange", function () { searchInput.value = ""; render(); });
  var toggle = $("portal-navigation-toggle");
  toggle.addEventListener("click", function (event) {
    event.stopPropagation();
    setNavigationOpen(!document.body.classList.contains("portal-navigation-open"));
  });
  document.addEventListener("click", function (event) {
    var sidebar = $("portal-sidebar");
    if (!document.body.classList.contains("portal-navigation-open")) return;
    if (sidebar.contains(event.target) || toggle.contains(event.target)) return;
    setNavigationOpen(false);
  });
  if (!window.location.hash) history.replaceState(null, "", "#/home");
  render();
})();
