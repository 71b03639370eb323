/*
 * Turns an import file, or bytes already in memory, into a normalized document with its warnings.
 * load_import_document guards the path, type and size and picks the format from the extension;
 * import_document_bytes then parses, rewrites the source tree in place, converts it and completes
 * the result. The order matters: the source tree is prepared before the version picks an importer,
 * and it must stay alive after conversion because the model names are restored from it. Each
 * failing step returns its error at once, so no partial document gets out.
 */
#include "core/document_exchange/import_pipeline.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/common/atomic_file.hpp"
#include "core/common/utf8.hpp"
#include "core/document_exchange/component_names.hpp"
#include "core/document_exchange/importers.hpp"
#include "core/document_exchange/number_texts.hpp"
#include "core/document_exchange/references.hpp"
#include "core/document_exchange/schema_dialect.hpp"
#include "core/document_exchange/values.hpp"
#include "core/document_exchange/yaml_reader.hpp"
#include "core/json/json.hpp"

namespace vuru::core::document_exchange {
namespace {

// The error number is taken by value, so building the message cannot disturb it even if a call in
// between sets errno.
CoreError os_error(int error_number, std::string_view what, std::string_view path) {
  return CoreError(IoError{std::error_code(error_number, std::generic_category()),
                           std::string(what) + " " + std::string(path) + ": " + std::generic_category().message(error_number)});
}

}  // namespace

std::string_view to_string(DocumentImportSource source) noexcept {
  switch (source) {
    case DocumentImportSource::open_api30: return "open_api30";
    case DocumentImportSource::open_api31: return "open_api31";
    case DocumentImportSource::swagger20: return "swagger20";
  }
  // Reached only by a value outside the enumerators.
  return "open_api30";
}

std::string path_extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // "/a.b/spec" has no extension because only the last component is searched, "/a/.json" has none
  // because its dot comes first, and "/a/api.v1.YAML" gives "yaml". A trailing dot also gives an
  // empty text.
  if (dot == std::string_view::npos || dot == 0) return "";
  const std::string_view extension = name.substr(dot + 1);
  if (!core::is_valid_utf8(extension)) return "";
  return ascii_lower(extension);
}

CoreResult<ImportedDocument> load_import_document(const Uuid& project_id, std::string_view path) {
  if (path.empty() || path[0] != '/') return document_error("DOCUMENT_IMPORT_PATH_INVALID", "导入文件路径无效");
  const std::string path_text(path);
  struct stat info {};
  // lstat describes the link itself where stat would follow it, so a link can be refused with its
  // own error before the extension is looked at.
  if (::lstat(path_text.c_str(), &info) != 0) return os_error(errno, "读取导入文件信息失败", path);
  if (S_ISLNK(info.st_mode)) return document_error("DOCUMENT_IMPORT_SYMLINK_REJECTED", "不允许通过符号链接导入文档");
  const std::string extension = path_extension(path);
  ImportFormat format = ImportFormat::json;
  if (extension == "json") {
    format = ImportFormat::json;
  } else if (extension == "yaml" || extension == "yml") {
    format = ImportFormat::yaml;
  } else {
    return document_error("DOCUMENT_IMPORT_EXTENSION_INVALID", "只支持 JSON、YAML 或 YML 文件");
  }
  // Asked again so that the type and size tested next are fresh; a link put in place since the
  // first call is refused here, under the general file error.
  if (::lstat(path_text.c_str(), &info) != 0) return os_error(errno, "读取导入文件信息失败", path);
  if (S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode)) {
    return document_error("DOCUMENT_IMPORT_FILE_INVALID", "选择的导入目标不是普通文件");
  }
  const auto length = static_cast<std::uint64_t>(info.st_size);
  // Tested before the read so that a huge file is not loaded just to be refused. Exactly 16777216
  // bytes pass and one more does not; a negative st_size would become a huge unsigned number and
  // fail too.
  if (length < 1 || length > kMaxImportBytes) {
    return document_error("DOCUMENT_IMPORT_SIZE_INVALID", "导入文件必须在 1 字节到 16 MiB 之间");
  }
  auto bytes = read_whole_file(std::filesystem::path(path_text));
  if (!bytes) return CoreError(std::move(bytes).error());
  // The file may have grown since the size check.
  if (bytes->size() < 1 || bytes->size() > kMaxImportBytes) {
    return document_error("DOCUMENT_IMPORT_SIZE_INVALID", "导入文件必须在 1 字节到 16 MiB 之间");
  }
  return import_document_bytes(project_id, *bytes, format);
}

// The byte limit is not tested here; a caller that passes its own bytes gets only the limits on
// operations and schemas.
CoreResult<ImportedDocument> import_document_bytes(const Uuid& project_id, std::string_view bytes, ImportFormat format) {
  // Editors and validators accept a leading UTF-8 byte-order mark; it is no part of the content.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  // One mark at most is removed. Both the first and the second parse must use `content`, not
  // `bytes`, so that they read the same text.
  const std::string_view content = bytes.starts_with(kByteOrderMark) ? bytes.substr(kByteOrderMark.size()) : bytes;
  boost::json::value root;
  if (format == ImportFormat::json) {
    auto parsed = json::parse_value(content);
    if (!parsed) return document_error("DOCUMENT_IMPORT_JSON_INVALID", "JSON 文档解析失败：" + parsed.error().text());
    root = std::move(*parsed);
  } else {
    auto parsed = parse_yaml(content);
    if (!parsed) return document_error("DOCUMENT_IMPORT_YAML_INVALID", "YAML 文档解析失败：" + parsed.error());
    root = std::move(*parsed);
  }
  // Each integer beyond the 64-bit ranges becomes a stand-in for its digits where it stands
  // (number_texts.hpp): a JSON text's by the places a second parse finds them at; a YAML text is
  // read again, each such integer made a stand-in as it is resolved (an alias copies it).
  boost::json::value plain;
  // For YAML this is built over `plain`, which is still null and is filled only when a second
  // parse is needed. `plain` and `root` are declared earlier, so both outlive the tags.
  NumberTags number_tags(format == ImportFormat::json ? root : plain);
  if (format == ImportFormat::json) {
    tag_json_integers(root, content, number_tags);
  } else if (holds_wide_integer_double(root)) {
    // The first result has to be in `plain` before the second parse starts calling tag(). Without
    // a wide integer the YAML is parsed once and `root` stays as it is.
    plain = std::move(root);
    auto tagged = parse_yaml(content, [&number_tags](std::string_view literal, double nearest) {
      // The digits come from the literal because the double has lost them: 18446744073709551617 is
      // nearest to 18446744073709551616.
      return number_tags.tag(nearest, yaml_integer_digits(literal));
    });
    if (!tagged) return document_error("DOCUMENT_IMPORT_YAML_INVALID", "YAML 文档解析失败：" + tagged.error());
    root = std::move(*tagged);
  }
  // Runs ahead of the inlining and the importers, so they work only on a tree that has passed this
  // check.
  if (auto r = reject_external_references(root); !r) return std::move(r).error();
  inline_example_references(root);
  VURU_TRY(detected, detect_source_version(root));
  // OpenAPI 3.0 and 3.1 share one importer; the difference between them comes back below, in the
  // recorded dialect.
  auto converted = detected.source == DocumentImportSource::swagger20 ? import_swagger2(project_id, root)
                                                                       : import_openapi3(project_id, root);
  if (!converted) return std::move(converted).error();
  // Needs the source tree as well as the converted document, which is why `root` is not moved into
  // the importer. The number places are recorded after it, on the document with its final names.
  restore_model_names(root, converted->document);
  record_number_texts(converted->document, number_tags);
  // Swagger 2.0 is recorded under the OpenAPI 3.0 dialect; only 3.1 gets JSON Schema 2020-12.
  record_schema_dialect(converted->document, detected.source == DocumentImportSource::open_api31
                                                 ? SchemaDialect::json_schema_2020_12
                                                 : SchemaDialect::openapi30);
  if (auto r = validate_normalized_document(converted->document); !r) return std::move(r).error();
  // Counted after validation, when the three lists are known to be arrays, and on the converted
  // document rather than the source. 5000 operations pass and 5001 do not; groups have no limit.
  const auto counts = count_document_lists(converted->document);
  if (counts.operations > kMaxImportOperations) {
    return document_error("DOCUMENT_IMPORT_TOO_MANY_OPERATIONS", "导入文档的接口数量超过 5000 个");
  }
  if (counts.schemas > kMaxImportSchemas) {
    return document_error("DOCUMENT_IMPORT_TOO_MANY_SCHEMAS", "导入文档的数据模型数量超过 2000 个");
  }
  ImportedDocument out;
  out.source = detected.source;
  out.source_version = std::move(detected.version);
  out.source_format = format == ImportFormat::json ? "json" : "yaml";
  out.document = std::move(converted->document);
  out.warnings = std::move(converted->warnings);
  // The size as given, including a byte-order mark that was skipped.
  out.input_bytes = bytes.size();
  return out;
}

CoreResult<DetectedVersion> detect_source_version(const boost::json::value& root) {
  // A text `openapi` decides alone: with "3.2.0" the document is refused even if it also has
  // `swagger` "2.0".
  if (const auto* openapi = string_member(root, "openapi")) {
    const std::string_view text = *openapi;
    // The final dot is part of the test: "3.0.3" matches, while a bare "3.0" does not, and
    // "3.10.0" is not taken for 3.1.
    if (text.starts_with("3.0.")) return DetectedVersion{DocumentImportSource::open_api30, std::string(text)};
    if (text.starts_with("3.1.")) return DetectedVersion{DocumentImportSource::open_api31, std::string(text)};
    return document_error("DOCUMENT_IMPORT_OPENAPI_VERSION_UNSUPPORTED", "暂不支持 OpenAPI " + std::string(text));
  }
  if (const auto* swagger = string_member(root, "swagger"); swagger != nullptr && *swagger == "2.0") {
    return DetectedVersion{DocumentImportSource::swagger20, "2.0"};
  }
  return document_error("DOCUMENT_IMPORT_VERSION_UNKNOWN", "文件不是受支持的 OpenAPI 3.0、OpenAPI 3.1 或 Swagger 2.0 文档");
}

CoreResult<void> validate_normalized_document(const boost::json::value& document) {
  if (!document.is_object()) return document_error("DOCUMENT_WORKSPACE_INVALID", "规范化文档根节点必须是对象");
  const auto* version = member(document, "schema_version");
  // Boost.JSON keeps signed and unsigned integers as different kinds, so a 1 of either kind is
  // accepted. A double 1.0 or the text "1" is refused.
  const bool is_one = version != nullptr && ((version->is_uint64() && version->get_uint64() == 1) ||
                                             (version->is_int64() && version->get_int64() == 1));
  if (!is_one) return document_error("DOCUMENT_WORKSPACE_VERSION_INVALID", "规范化文档版本无效");
  // Checks only that each list is present as an array, not its elements; the error names the first
  // key that fails, in this order.
  for (std::string_view key : {"groups", "operations", "schemas"}) {
    if (array_member(document, key) == nullptr) {
      return document_error("DOCUMENT_WORKSPACE_INVALID", "规范化文档字段 " + std::string(key) + " 无效");
    }
  }
  return {};
}

DocumentListCounts count_document_lists(const boost::json::value& document) noexcept {
  // The values fill DocumentListCounts by position, so their order must follow its fields.
  return {array_length(document, "groups"), array_length(document, "operations"), array_length(document, "schemas")};
}

}  // namespace vuru::core::document_exchange
