// Export: byte-exact goldens of the four formats, the YAML twin read back by python3-yaml, the
// target checks, the write through a temporary sibling, and the Swagger round trip.

#include "core/document_exchange/export_pipeline.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "core/document_exchange/import_pipeline.hpp"
#include "core/document_exchange/markdown.hpp"
#include "core/document_exchange/openapi_export.hpp"
#include "core/json/writer.hpp"
#include "tests/document_exchange/support.hpp"

namespace vuru::core::document_exchange {
namespace {

using testing::code_of;
using testing::fixture_path;
using testing::message_of;
using testing::parse;

// The fixture is parsed anew on each call, so a test may change its copy, as the YAML test does,
// without affecting the others.
boost::json::value sample_workspace() { return parse(testing::read_text(fixture_path("workspace_sample.json"))); }

std::string compact_text(const boost::json::value& value) {
  std::string out;
  json::Writer writer(out);
  writer.any(value);
  return out;
}

// Compares with the golden file; VURU_UPDATE_GOLDENS=1 rewrites it instead.
void expect_golden(std::string_view name, const std::string& actual) {
  const auto path = fixture_path("goldens") / std::string(name);
  // Only presence counts, so even an empty value turns rewriting on. A run in this mode returns
  // before the comparison and proves nothing about the output; run again without the variable to
  // check it.
  if (std::getenv("VURU_UPDATE_GOLDENS") != nullptr) {
    std::filesystem::create_directories(path.parent_path());
    testing::write_text(path, actual);
    return;
  }
  EXPECT_EQ(actual, testing::read_text(path)) << name;
}

TEST(DocumentExport, FormatsMatchTheirGoldens) {
  const auto workspace = sample_workspace();
  const std::pair<DocumentExportFormat, std::string_view> cases[] = {
      {DocumentExportFormat::open_api31_json, "sample_openapi31.json"},
      {DocumentExportFormat::open_api31_yaml, "sample_openapi31.yaml"},
      {DocumentExportFormat::markdown, "sample.md"},
      {DocumentExportFormat::normalized_json, "sample_normalized.json"},
  };
  for (const auto& [format, golden] : cases) {
    auto rendered = render_export(workspace, format);
    ASSERT_TRUE(rendered) << message_of(rendered);
    expect_golden(golden, *rendered);
  }
  // The compact form has no golden of its own, so the JSON golden is parsed and written again
  // compactly for comparison. In rewrite mode the loop above has already refreshed that file
  // before it is read here.
  auto compact = openapi_json_bytes(workspace);
  ASSERT_TRUE(compact);
  EXPECT_EQ(*compact, compact_text(parse(testing::read_text(fixture_path("goldens/sample_openapi31.json")))));
}

TEST(DocumentExport, OpenApiOfAnEmptyWorkspace) {
  // Without a title or description the builder fills in a default title, an empty description and
  // version 1.0.0, and still emits components, paths and tags as empty containers instead of
  // leaving them out.
  auto built = build_openapi_document(parse(R"({"schema_version":1,"groups":[],"operations":[],"schemas":[]})"));
  ASSERT_TRUE(built);
  EXPECT_EQ(compact_text(*built),
            R"({"components":{"schemas":{}},"info":{"description":"","title":"Vexlin Vuru API","version":"1.0.0"},)"
            R"("openapi":"3.1.0","paths":{},"tags":[]})");
  EXPECT_EQ(code_of(build_openapi_document(parse(R"({"schema_version":2,"groups":[],"operations":[],"schemas":[]})"))),
            "DOCUMENT_WORKSPACE_VERSION_INVALID");
  // Markdown rendering returns plain text, not a result, and accepts an object without a
  // schema_version: the default heading and a blank line come out.
  EXPECT_EQ(render_markdown(parse("{}")), "# API 文档\n\n");
}

// The YAML export and the JSON export of the same value read back equal in python3-yaml.
TEST(DocumentExport, YamlTwinReadsBackEqualInPython) {
  if (std::system("python3 -c 'import yaml' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3-yaml missing";
  testing::ScratchDir dir;
  auto workspace = sample_workspace();
  // Texts and numbers that plain or careless YAML would change.
  auto& root = workspace.as_object();
  root["title"] = "true";
  // The bytes are UTF-8 and include U+2028 and U+0085, which YAML 1.1 counts as line breaks, an
  // emoji outside the basic plane, and DEL. A C++ hex escape swallows any hex digits after it, so
  // the letters right behind these escapes must stay outside a to f.
  root["description"] = "line\xE2\x80\xA8sep\xC2\x85nel\ttab \"q\" 'a' : # ~ null 1e5 -\n  lead 中文 \xF0\x9F\x98\x80 \x7F";
  auto& schemas = root["schemas"].as_array();
  // The integers reach the ends of the unsigned and signed 64-bit ranges, and 2.0 must not come
  // back as the integer 2. PyYAML reads a bare 1e300 as text because its float pattern wants a
  // dot. The strings would turn into numbers, infinity, null or booleans if left unquoted; 010,
  // for one, is octal 8 in YAML 1.1.
  schemas.push_back(parse(R"({"id":"n","name":"Numbers","schema":{"example":[1.5,1e300,0.1,-2.5e-8,123456789012345678,-5,0,2.0,
                              18446744073709551615,-9223372036854775808,"0x1F","010",".inf","~","","yes","no","on"]}})"));
  for (auto format : {DocumentExportFormat::open_api31_json, DocumentExportFormat::open_api31_yaml}) {
    auto rendered = render_export(workspace, format);
    ASSERT_TRUE(rendered) << message_of(rendered);
    testing::write_text(dir / (format == DocumentExportFormat::open_api31_json ? "a.json" : "a.yaml"), *rendered);
  }
  // In Python 1 == 1.0 and True == 1, so equality alone would miss a changed type. Comparing repr
  // as well catches that, and also a different member order, since dictionaries print in insertion
  // order.
  testing::write_text(dir / "check.py",
                      "import json, sys, yaml\n"
                      "a = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                      "b = yaml.safe_load(open(sys.argv[2], encoding='utf-8'))\n"
                      "sys.exit(0 if a == b and repr(a) == repr(b) else 1)\n");
  const std::string command = "python3 " + (dir / "check.py").string() + " " + (dir / "a.json").string() + " " +
                              (dir / "a.yaml").string();
  EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(DocumentExport, TargetChecksInOrder) {
  testing::ScratchDir dir;
  testing::write_text(dir / "existing.json", "old");
  std::filesystem::create_directory(dir / "folder.json");
  // The link leads to a regular file that would itself be accepted, so its rejection shows that
  // the check judges the link and does not follow it.
  std::filesystem::create_symlink(dir / "existing.json", dir / "link.json");
  struct Case {
    std::string path;
    DocumentExportFormat format;
    std::string code;
    // Left empty where only the code is compared.
    std::string message;
  };
  // Some paths break several rules and so fix the order. "/" is a directory and also lacks a .json
  // extension, and the target error wins. To the standard library ".md" is a name without an
  // extension, so it fails, while API.MD passes because letter case is ignored. An existing
  // regular file is accepted, since it may be overwritten.
  const Case cases[] = {
      {"out/api.json", DocumentExportFormat::normalized_json, "DOCUMENT_EXPORT_PATH_INVALID", "导出文件路径无效"},
      {"", DocumentExportFormat::normalized_json, "DOCUMENT_EXPORT_PATH_INVALID", "导出文件路径无效"},
      {"/", DocumentExportFormat::normalized_json, "DOCUMENT_EXPORT_TARGET_INVALID", "导出目标不是可覆盖的普通文件"},
      {(dir / "folder.json").string(), DocumentExportFormat::normalized_json, "DOCUMENT_EXPORT_TARGET_INVALID", ""},
      {(dir / "link.json").string(), DocumentExportFormat::normalized_json, "DOCUMENT_EXPORT_TARGET_INVALID", ""},
      {(dir / "missing/api.json").string(), DocumentExportFormat::normalized_json, "DOCUMENT_EXPORT_PARENT_MISSING",
       "导出目标目录不存在"},
      {(dir / "api.yaml").string(), DocumentExportFormat::normalized_json, "DOCUMENT_EXPORT_EXTENSION_INVALID",
       "导出文件扩展名与所选格式不一致"},
      {(dir / "api").string(), DocumentExportFormat::markdown, "DOCUMENT_EXPORT_EXTENSION_INVALID", ""},
      {(dir / ".md").string(), DocumentExportFormat::markdown, "DOCUMENT_EXPORT_EXTENSION_INVALID", ""},
      {(dir / "API.MD").string(), DocumentExportFormat::markdown, "<ok>", ""},
      {(dir / "api.markdown").string(), DocumentExportFormat::markdown, "<ok>", ""},
      {(dir / "api.yml").string(), DocumentExportFormat::open_api31_yaml, "<ok>", ""},
      {(dir / "existing.json").string(), DocumentExportFormat::open_api31_json, "<ok>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto checked = check_export_path(c.path, c.format);
    EXPECT_EQ(code_of(checked), c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(message_of(checked), c.message);
    }
  }
}

// The set removes the directory's arbitrary order. Comparing it whole exposes a leftover temporary
// file whatever its name is.
std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

TEST(DocumentExport, WritesThroughATemporarySibling) {
  testing::ScratchDir dir;
  const auto workspace = sample_workspace();
  auto fresh = export_workspace(workspace, (dir / "api.json").string(), DocumentExportFormat::normalized_json);
  ASSERT_TRUE(fresh) << message_of(fresh);
  EXPECT_EQ(fresh->output_path, (dir / "api.json").string());
  EXPECT_EQ(fresh->operation_count, 5u);
  EXPECT_EQ(fresh->schema_count, 5u);
  EXPECT_EQ(fresh->output_bytes, testing::read_text(dir / "api.json").size());
  EXPECT_EQ(fresh->to_json_text(), "{\"format\":\"normalized_json\",\"output_path\":\"" + (dir / "api.json").string() +
                                       "\",\"output_bytes\":" + std::to_string(fresh->output_bytes) +
                                       ",\"operation_count\":5,\"schema_count\":5}");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"api.json"});

  // Overwriting leaves exactly the new file.
  testing::write_text(dir / "api.md", "old");
  ASSERT_TRUE(export_workspace(workspace, (dir / "api.md").string(), DocumentExportFormat::markdown));
  EXPECT_EQ(testing::read_text(dir / "api.md"), render_markdown(workspace));
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"api.json", "api.md"}));

  // A failed final rename puts the previous file back and removes the temporary one.
  set_export_rename_hook_for_test([] { return false; });
  auto failed = export_workspace(workspace, (dir / "api.md").string(), DocumentExportFormat::markdown);
  // The hook is cleared before the checks, so that exports in later tests do not meet the
  // simulated failure.
  set_export_rename_hook_for_test({});
  EXPECT_EQ(code_of(failed), "<io>");
  EXPECT_EQ(testing::read_text(dir / "api.md"), render_markdown(workspace));
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"api.json", "api.md"}));
}

// The exported document is the plain text of an encrypted one: only its owner may read it, both
// when the file is new and when it replaces one that others could read.
TEST(DocumentExport, TheFileIsTheOwnersAloneWhateverTheUmask) {
  testing::ScratchDir dir;
  const auto workspace = sample_workspace();
  // A zero umask takes no permission bits away, so the modes seen below are the export's own
  // choice. The mask belongs to the whole process and is restored before the first ASSERT, which
  // could return early and leave it changed for later tests.
  const ::mode_t old_mask = ::umask(0);
  auto fresh = export_workspace(workspace, (dir / "api.json").string(), DocumentExportFormat::normalized_json);
  testing::write_text(dir / "api.md", "old");
  std::filesystem::permissions(dir / "api.md", std::filesystem::perms::all);
  auto replaced = export_workspace(workspace, (dir / "api.md").string(), DocumentExportFormat::markdown);
  ::umask(old_mask);
  ASSERT_TRUE(fresh) << message_of(fresh);
  ASSERT_TRUE(replaced) << message_of(replaced);
  for (const char* name : {"api.json", "api.md"}) {
    EXPECT_EQ(std::filesystem::status(dir / name).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << name;
  }
}

TEST(DocumentExport, SizeLimitComesBeforeThePath) {
  auto workspace = parse(R"({"schema_version":1,"groups":[],"operations":[],"schemas":[]})");
  // The title alone fills the limit, so the keys and braces around it push the document over.
  workspace.as_object()["title"] = std::string(kMaxExportBytes, 'x');
  // The relative path would be refused by itself with DOCUMENT_EXPORT_PATH_INVALID, so getting the
  // size code proves the order.
  EXPECT_EQ(code_of(export_workspace(workspace, "relative.json", DocumentExportFormat::normalized_json)),
            "DOCUMENT_EXPORT_SIZE_INVALID");
}

TEST(DocumentExport, SwaggerImportSurvivesAnOpenApiRoundTrip) {
  testing::ScratchDir dir;
  auto imported = load_import_document(testing::kTestProject, fixture_path("legacy_swagger20.json").string());
  ASSERT_TRUE(imported) << message_of(imported);
  auto exported = export_workspace(imported->document, (dir / "round.json").string(), DocumentExportFormat::open_api31_json);
  ASSERT_TRUE(exported) << message_of(exported);
  auto again = load_import_document(testing::kTestProject, (dir / "round.json").string());
  ASSERT_TRUE(again) << message_of(again);
  EXPECT_EQ(again->source, DocumentImportSource::open_api31);
  // Ids and groups are left out of the comparison. The multiset sorts the operations, which
  // grouping by path may reorder, yet keeps duplicates visible. Schema names stay in document
  // order.
  auto shape = [](const boost::json::value& doc) {
    std::multiset<std::string> operations;
    for (const auto& op : doc.at("operations").as_array()) {
      operations.insert(std::string(op.at("method").as_string()) + " " + std::string(op.at("path").as_string()));
    }
    std::string schemas;
    for (const auto& s : doc.at("schemas").as_array()) schemas += std::string(s.at("name").as_string()) + ",";
    std::string out;
    for (const auto& o : operations) out += o + ";";
    return out + "|" + schemas;
  };
  // The two GET operations of one path become one in OpenAPI (the later wins).
  EXPECT_EQ(shape(again->document), "GET /api/pets/{petId};POST /api/users;PUT /api/pets/{petId};|Pet,Tag,Weird,");
  // The workspace holds operations in a list, so the Swagger import can keep both GET entries; an
  // OpenAPI path item has one slot per method.
  EXPECT_EQ(shape(imported->document), "GET /api/pets/{petId};GET /api/pets/{petId};POST /api/users;PUT /api/pets/{petId};|Pet,Tag,Weird,");
}

TEST(DocumentExport, FormatVariantReader) {
  struct Case {
    std::string value;
    std::string expected;  // variant name or "<error>"
  };
  // A format is either its bare name or an object that maps the name to null. Another payload,
  // another letter case or a number is refused.
  const Case formats[] = {
      {R"("markdown")", "markdown"}, {R"({"normalized_json":null})", "normalized_json"}, {R"({"markdown":1})", "<error>"},
      {R"("Markdown")", "<error>"},  {"1", "<error>"},
  };
  for (const auto& c : formats) {
    const auto value = parse(c.value);
    auto read = export_format_from_value(&value);
    EXPECT_EQ(read ? std::string(to_string(*read)) : "<error>", c.expected) << c.value;
  }
}

}  // namespace
}  // namespace vuru::core::document_exchange
