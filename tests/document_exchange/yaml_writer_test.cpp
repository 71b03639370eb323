// The YAML writer's map keys: a key whose written form (quotes and escapes included) is longer
// than the 1,024 characters a reader takes for an implicit key is written as an explicit "? "
// key; keys at and around that limit, counted after escaping, read back, also through the import.

#include "core/document_exchange/yaml_writer.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "core/common/utf8.hpp"
#include "core/document_exchange/export_pipeline.hpp"
#include "core/document_exchange/import_pipeline.hpp"
#include "core/document_exchange/yaml_reader.hpp"
#include "tests/document_exchange/support.hpp"

namespace vuru::core::document_exchange {
namespace {

using testing::kTestProject;
using testing::message_of;
using testing::parse;
using testing::repeated;

const std::string kCjk = "\xE4\xB8\xAD";        // U+4E2D, written \u4e2d (6 characters)
const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600, written \U0001f600 (10 characters)
const std::string kLastNoncharacter = "\xF4\x8F\xBF\xBF";  // U+10FFFF

std::size_t explicit_keys(const std::string& yaml) {
  std::istringstream lines(yaml);
  std::size_t count = 0;
  for (std::string line; std::getline(lines, line);) {
    const auto start = line.find_first_not_of(' ');
    if (start != std::string::npos && line.compare(start, 2, "? ") == 0) ++count;
  }
  return count;
}

TEST(YamlWriter, KeysLongerThanTheImplicitLimitAreExplicitAndReadBack) {
  struct Case {
    std::string key;
    bool is_explicit;  // its written form, quotes included, is longer than 1,024 characters
  };
  const Case cases[] = {
      {repeated("a", 1022), false},          // 1,024 written
      {repeated("a", 1023), true},           // 1,025
      {repeated("\"", 511), false},          // each written \" : 1,024
      {repeated("\"", 512), true},           // 1,026
      {"/" + repeated(kCjk, 170), false},    // 1,023, from 511 bytes
      {"/" + repeated(kCjk, 180), true},     // 1,083, from 541 bytes
      {repeated(kEmoji, 102), false},        // 1,022
      {repeated(kEmoji, 103), true},         // 1,032
      {repeated(kLastNoncharacter, 102), false},  // each written \U0010ffff: 1,022
      {repeated(kLastNoncharacter, 103), true},   // 1,032
      {repeated("\x01", 255), false},        // each written \x01: 1,022
      {repeated("\x01", 256), true},         // 1,026
      {"short", false},
  };
  boost::json::object map;
  std::size_t expected_explicit = 0;
  for (const auto& c : cases) {
    boost::json::object nested;
    nested["k"] = c.key.size();
    map[c.key] = std::move(nested);
    if (c.is_explicit) ++expected_explicit;
  }
  boost::json::object root;
  root["paths"] = std::move(map);
  const boost::json::value value(std::move(root));
  auto text = yaml_text(value);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(explicit_keys(*text), expected_explicit) << *text;
  auto read = parse_yaml(*text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, value);
}

// Ill-formed bytes are written as U+FFFD, six characters each, and only that counts toward the
// limit: a sequence that would decode to a noncharacter beyond U+10FFFF is no noncharacter.
TEST(YamlWriter, IllFormedBytesCountAsTheReplacementsWritten) {
  struct Case {
    std::string key;
    bool is_explicit;
  };
  const Case cases[] = {
      {repeated("\xF4\x9F\xBF\xBE", 40) + repeated("a", 20), false},  // 160 replacements: 982 written
      {repeated("\xF7\xBF\xBF\xBE", 40) + repeated("a", 20), false},
      {repeated("\xF4\x9F\xBF\xBE", 43), true},                        // 1,034
      {repeated("\xE4\xB8", 85) + "b", false},                          // 85 cut short: 515
      {repeated("\x80", 168) + kLastNoncharacter, false},                // 1,008 + \U0010ffff: 1,020
      {repeated("\x80", 169) + kLastNoncharacter, true},                 // 1,026
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.key));
    boost::json::object map;
    map[c.key] = 1;
    auto text = yaml_text(boost::json::value(std::move(map)));
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(explicit_keys(*text), c.is_explicit ? 1u : 0u) << *text;
    auto read = parse_yaml(*text);
    ASSERT_TRUE(read) << read.error();
    ASSERT_TRUE(read->is_object() && read->as_object().size() == 1u);
    EXPECT_EQ(std::string(read->as_object().begin()->key()), decode_utf8_lossy(c.key));
  }
}

// Noncharacters, the replacement character and text that looks like its escape each read back as
// themselves, in keys and in values.
TEST(YamlWriter, EveryCharacterReadsBackAsItself) {
  const std::string texts[] = {
      "\xEF\xBF\xBF",                                   // U+FFFF
      "\xEF\xBF\xBE",                                   // U+FFFE
      "\xEF\xB7\x90" "\xEF\xB7\xAF",                     // U+FDD0, U+FDEF
      "\xF0\x9F\xBF\xBE" "\xF4\x8F\xBF\xBF",              // U+1FFFE, U+10FFFF
      "\xEF\xBF\xBD",                                   // U+FFFD itself
      "a\xEF\xBF\xBD b\xEF\xBF\xBF c\xEF\xBF\xBD\xEF\xB7\x90",  // both, in turn
      "\\ufffd \\\xEF\xBF\xBF \\\\ufffd",                   // backslashes before and after
      "\xEF\xB7\xB0 \xEE\x80\x80",                        // U+FDF0 and U+E000 are characters
  };
  boost::json::object map;
  boost::json::array values;
  for (const auto& text : texts) {
    map[text] = text;
    values.push_back(boost::json::value(text));
  }
  map["all"] = std::move(values);
  const boost::json::value value(std::move(map));
  auto written = yaml_text(value);
  ASSERT_TRUE(written) << written.error().message;
  auto read = parse_yaml(*written);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, value) << *written;
  EXPECT_NE(written->find("\\uffff"), std::string::npos) << *written;
}

// An exported document with such paths imports again with every path as it was.
TEST(YamlWriter, LongPathsSurviveAnExportAndImport) {
  const std::set<std::string> paths = {"/" + repeated(kCjk, 180), "/" + repeated(kCjk, 169), "/" + repeated("a", 1021),
                                       "/" + repeated("a", 1022), "/" + repeated("b/", 1000), "/short"};
  auto workspace = parse(R"({"schema_version":1,"groups":[],"schemas":[],"operations":[]})");
  int n = 0;
  for (const auto& path : paths) {
    boost::json::object operation;
    operation["id"] = "op" + std::to_string(n++);
    operation["name"] = "Operation";
    operation["method"] = "GET";
    operation["path"] = path;
    workspace.at("operations").as_array().push_back(std::move(operation));
  }
  auto yaml = render_export(workspace, DocumentExportFormat::open_api31_yaml);
  ASSERT_TRUE(yaml) << message_of(yaml);
  auto imported = import_document_bytes(kTestProject, *yaml, ImportFormat::yaml);
  ASSERT_TRUE(imported) << message_of(imported);
  std::set<std::string> read_paths;
  for (const auto& operation : imported->document.at("operations").as_array()) {
    read_paths.insert(std::string(operation.at("path").as_string()));
  }
  EXPECT_EQ(read_paths, paths);
}

}  // namespace
}  // namespace vuru::core::document_exchange
