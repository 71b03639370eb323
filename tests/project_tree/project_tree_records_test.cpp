// Reading and writing the project tree records: presence, types, forms and the written text.
#include "core/project_tree/project_tree.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace vuru::core::project_tree {
namespace {

namespace bj = boost::json;

constexpr std::string_view kId = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
constexpr std::string_view kTime = "2024-01-02T03:04:05Z";

// Members stand in declaration order with no spaces, because the tests compare written text with
// this string byte for byte. The two times differ, one in Z and one at +08:00, so swapped fields
// or an offset converted to UTC would show up as a mismatch. Moving a member here breaks the
// round-trip tests.
const std::string kDomain = R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","domain_type":1,"domain_slug":"web",)"
                            R"("hostname":"web.vuru.example","is_primary":true,"status":2,"upstream_path_prefix":"/api",)"
                            R"("upstream_host_mode":3,"upstream_host_value":"api.internal","verified_at":null,)"
                            R"("quarantined_at":null,"reusable_at":null,"blocked_reason":null,)"
                            R"("created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05+08:00"})";
// `sort_order` is 2 and `depth` is 1, so exchanging these two neighbouring integers changes the
// text.
const std::string kGroup = R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","parent_id":null,"name":"g","sort_order":2,)"
                           R"("depth":1,"created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z"})";
// The five null members fall under two rules: `activated_at` and `stopped_at` must be present even
// when null, while `device_id` and the two `last_error_` members may be left out.
const std::string kActivation = R"({"device_id":null,"generation":1,"status":3,"activated_at":null,"stopped_at":null,)"
                                R"("last_error_code":null,"last_error_message":null})";
const std::string kTarget = R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","target_scheme":1,"target_host":"localhost",)"
                            R"("target_port":8080,"tls_verify":true,"enabled":true,)"
                            R"("created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z"})";
const std::string kDevice = R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","installation_id":"00000000-0000-0000-0000-000000000001",)"
                            R"("name":"pc","status":1,"online":true,"is_current":true,"last_seen_at":null})";
// `kActivation` is spliced in while this string is initialised, so it has to be defined earlier in
// the file. An `activation` object is needed here because the project reader rejects null for it.
const std::string kProject = R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","group_id":null,"name":"p","slug":"p1",)"
                             R"("enabled":true,"status":1,"restricted_reason":null,"revision":4,"sort_order":0,)"
                             R"("domains":[],"activation":)" + kActivation +
                             R"(,"device_config":null,"created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z"})";
const std::string kTree = R"({"config_revision":7,"project_host_suffix":"vuru.example","groups":[],"projects":[],"devices":[]})";

// A JSON object text with one member changed: set to `value` (JSON text), or removed when empty.
std::string edit(const std::string& object, std::string_view key, std::string_view value = {}) {
  // Both the parse and `as_object` throw on bad input, so this helper takes valid JSON only.
  // Broken or duplicated members have to be built by string concatenation instead.
  bj::object o = bj::parse(object).as_object();
  // `erase` may move the last member into the gap, so the result of a removal is suitable as
  // reader input but not as expected output. Assigning to an existing key keeps its place, and a
  // new key goes to the end; that is why expected texts are built only by setting values.
  if (value.empty()) o.erase(key);
  else o[key] = bj::parse(value);
  // Serializing gives compact text like the fixtures. Numbers are rendered afresh: a literal such
  // as 2.0 becomes a double and may reach the reader spelled differently, though still as floating
  // point.
  return bj::serialize(o);
}

// "ok", or the reader's message without its position.
template <class T>
std::string read_verdict(std::string_view text) {
  // The position is dropped because it depends on where `edit` left the members; without it,
  // expected messages can be compared exactly.
  auto read = json::from_text<T>(text);
  return read ? "ok" : read.error().message;
}

// Reads a record and writes it again, so a single comparison covers both directions. A failure
// comes back as plain text naming the half that failed, which cannot equal a JSON text and shows
// up in the test output.
template <class T>
std::string rewritten(std::string_view text) {
  auto read = json::from_text<T>(text);
  if (!read) return "read failed: " + read.error().text();
  auto written = json::to_text(*read);
  return written ? *written : "write failed: " + written.error().text();
}

// The first block feeds complete records through unchanged. The second removes optional members
// from the input and still expects the full text, with null in their places.
TEST(ProjectTreeRecordsTest, WritesEveryMemberInDeclarationOrder) {
  EXPECT_EQ(rewritten<ProjectDomain>(kDomain), kDomain);
  EXPECT_EQ(rewritten<ProjectGroup>(kGroup), kGroup);
  EXPECT_EQ(rewritten<ProjectActivation>(kActivation), kActivation);
  EXPECT_EQ(rewritten<ProjectDeviceConfig>(kTarget), kTarget);
  EXPECT_EQ(rewritten<ProjectTreeDevice>(kDevice), kDevice);
  EXPECT_EQ(rewritten<Project>(kProject), kProject);
  EXPECT_EQ(rewritten<ProjectTree>(kTree), kTree);

  // Optional members that are absent are written as null, never left out.
  std::string sparse = edit(edit(edit(kDomain, "domain_slug"), "upstream_host_value"), "blocked_reason");
  // Three members are removed but only two are set to null in the expectation, since
  // `blocked_reason` is already null in `kDomain`.
  EXPECT_EQ(rewritten<ProjectDomain>(sparse),
            edit(edit(kDomain, "domain_slug", "null"), "upstream_host_value", "null"));
  EXPECT_EQ(rewritten<ProjectGroup>(edit(kGroup, "parent_id")), kGroup);
  // `device_id`, `last_error_code` and `last_error_message` are missing here and come back as
  // null. The two times are spelled out as null because their absence would fail the read.
  EXPECT_EQ(rewritten<ProjectActivation>(R"({"generation":1,"status":3,"activated_at":null,"stopped_at":null})"),
            kActivation);
  // The removals shuffle the members of the input, yet the output equals `kProject`: written order
  // comes from the record, not from the order read.
  EXPECT_EQ(rewritten<Project>(edit(edit(edit(kProject, "group_id"), "restricted_reason"), "device_config")), kProject);
}

// Nests one record of each kind, where the fixtures have empty lists and a null `device_config`,
// and checks values, text and equality.
TEST(ProjectTreeRecordsTest, TreeWithNestedRecordsRoundTrips) {
  // Built from the inside out: the domain and target go into the project, then the project goes
  // into the tree. Each step replaces an existing member, so declaration order survives and `tree`
  // can serve as the expected output.
  std::string project = edit(edit(kProject, "domains", "[" + kDomain + "]"), "device_config", kTarget);
  std::string tree = edit(edit(edit(kTree, "groups", "[" + kGroup + "]"), "projects", "[" + project + "]"), "devices",
                          "[" + kDevice + "]");
  auto read = json::from_text<ProjectTree>(tree);
  // An assertion rather than an expectation, because the lines below dereference `read`.
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->projects.at(0).domains.at(0).upstream_host_value, "api.internal");
  EXPECT_EQ(read->projects.at(0).device_config->target_port, 8080);
  EXPECT_EQ(json::to_text(*read).value(), tree);
  // Written and read again, the record is equal.
  EXPECT_EQ(json::from_text<ProjectTree>(json::to_text(*read).value()).value(), *read);
}

TEST(ProjectTreeRecordsTest, Presence) {
  // `text` builds the input when the loop reaches the case, and `verdict` hides the record type,
  // so that one table can mix all the records.
  struct Case {
    std::string name;
    std::function<std::string()> text;
    std::function<std::string(std::string_view)> verdict;
    std::string expected;
  };
  auto domain = [](std::string_view t) { return read_verdict<ProjectDomain>(t); };
  auto group = [](std::string_view t) { return read_verdict<ProjectGroup>(t); };
  auto activation = [](std::string_view t) { return read_verdict<ProjectActivation>(t); };
  auto target = [](std::string_view t) { return read_verdict<ProjectDeviceConfig>(t); };
  auto device = [](std::string_view t) { return read_verdict<ProjectTreeDevice>(t); };
  auto project = [](std::string_view t) { return read_verdict<Project>(t); };
  auto tree = [](std::string_view t) { return read_verdict<ProjectTree>(t); };
  // Nullable members come in two kinds. A domain without `domain_slug` reads fine, but one without
  // `verified_at` fails although null is accepted there. With several members missing, the one
  // declared first is reported: dropping `status` and then `hostname` names `hostname`. A null for
  // a required member is a type error, distinct from a missing field.
  const Case cases[] = {
      {"domain without verified_at", [] { return edit(kDomain, "verified_at"); }, domain, "missing field `verified_at`"},
      {"domain without reusable_at", [] { return edit(kDomain, "reusable_at"); }, domain, "missing field `reusable_at`"},
      {"domain without optional texts",
       [] { return edit(edit(edit(kDomain, "domain_slug"), "upstream_host_value"), "blocked_reason"); }, domain, "ok"},
      {"domain is_primary null", [] { return edit(kDomain, "is_primary", "null"); }, domain,
       "invalid type: null, expected a boolean"},
      {"domain hostname null", [] { return edit(kDomain, "hostname", "null"); }, domain,
       "invalid type: null, expected a string"},
      {"domain missing hostname and status", [] { return edit(edit(kDomain, "status"), "hostname"); }, domain,
       "missing field `hostname`"},
      {"group without parent_id", [] { return edit(kGroup, "parent_id"); }, group, "ok"},
      {"group missing updated_at and id", [] { return edit(edit(kGroup, "updated_at"), "id"); }, group,
       "missing field `id`"},
      {"empty activation", [] { return std::string("{}"); }, activation, "missing field `generation`"},
      {"activation without stopped_at", [] { return edit(kActivation, "stopped_at"); }, activation,
       "missing field `stopped_at`"},
      {"activation without activated_at", [] { return edit(kActivation, "activated_at"); }, activation,
       "missing field `activated_at`"},
      {"target without tls_verify", [] { return edit(kTarget, "tls_verify"); }, target, "missing field `tls_verify`"},
      {"device without last_seen_at", [] { return edit(kDevice, "last_seen_at"); }, device,
       "missing field `last_seen_at`"},
      {"project without domains", [] { return edit(kProject, "domains"); }, project, "missing field `domains`"},
      {"project domains null", [] { return edit(kProject, "domains", "null"); }, project,
       "invalid type: null, expected a sequence"},
      {"project activation null", [] { return edit(kProject, "activation", "null"); }, project,
       "invalid type: null, expected struct ProjectActivation"},
      {"project missing slug and revision", [] { return edit(edit(kProject, "revision"), "slug"); }, project,
       "missing field `slug`"},
      {"tree without devices", [] { return edit(kTree, "devices"); }, tree, "missing field `devices`"},
      {"tree without revision and devices", [] { return edit(edit(kTree, "devices"), "config_revision"); }, tree,
       "missing field `config_revision`"},
      {"tree as a string", [] { return std::string(R"("tree")"); }, tree,
       "invalid type: string \"tree\", expected struct ProjectTree"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.verdict(c.text()), c.expected) << c.name;
}

// A repeat is judged by the key having been seen, not by a value having been stored. With
// `parent_id` null both times, a check for an already filled member would let the second one
// through.
TEST(ProjectTreeRecordsTest, DuplicateKeysFailEvenWhenNull) {
  // Works on the text because a parsed Boost object holds one member per key, so `edit` cannot
  // produce a repeat. For example, {"a":1} with key a and value null becomes {"a":1,"a":null}. The
  // object must have at least one member, or the added comma would make the text invalid.
  auto duplicated = [](const std::string& object, std::string_view key, std::string_view value) {
    // Appends a second `key` before the closing brace.
    return object.substr(0, object.size() - 1) + ",\"" + std::string(key) + "\":" + std::string(value) + "}";
  };
  EXPECT_EQ(read_verdict<ProjectGroup>(duplicated(kGroup, "parent_id", "null")), "duplicate field `parent_id`");
  EXPECT_EQ(read_verdict<ProjectDomain>(duplicated(kDomain, "verified_at", "null")), "duplicate field `verified_at`");
  EXPECT_EQ(read_verdict<ProjectActivation>(duplicated(kActivation, "device_id", "null")), "duplicate field `device_id`");
  // Here the two values differ, "p" and then "q": the reader picks neither and fails.
  EXPECT_EQ(read_verdict<Project>(duplicated(kProject, "name", R"("q")")), "duplicate field `name`");
  EXPECT_EQ(read_verdict<Project>(duplicated(kProject, "group_id", "null")), "duplicate field `group_id`");
}

TEST(ProjectTreeRecordsTest, UnknownKeysAreSkippedButMustBeWellFormed) {
  // `kDomain` has no `name`, so `edit` adds one. Its value nests arrays and an object, which the
  // reader must step over completely to find the end of the record.
  EXPECT_EQ(read_verdict<ProjectDomain>(edit(kDomain, "name", R"([1,null,{"a":[true]}])")), "ok");
  EXPECT_EQ(read_verdict<Project>(edit(kProject, "description", R"({"x":{"y":[]}})")), "ok");
  EXPECT_EQ(read_verdict<ProjectActivation>(edit(kActivation, "extra", R"([1,{"k":2}])")), "ok");
  // Spliced in by hand, since `edit` would throw on the stray comma in [1,}]. The check only
  // requires a failure and leaves the wording of the message open.
  std::string malformed = kGroup.substr(0, kGroup.size() - 1) + R"(,"extra":[1,}])" + "}";
  EXPECT_NE(read_verdict<ProjectGroup>(malformed), "ok");
  // Keys are exact: a key in another case is an unknown key, so the real one is missing.
  EXPECT_EQ(read_verdict<ProjectGroup>(edit(edit(kGroup, "name"), "Name", R"("g")")), "missing field `name`");
}

TEST(ProjectTreeRecordsTest, UnsignedRanges) {
  // `value` is JSON text handed to `edit`, so the string case carries its own quotes.
  struct Case {
    std::string name;
    std::function<std::string(std::string_view)> verdict;
    std::string value;
    std::string expected;
  };
  auto domain_status = [](std::string_view v) { return read_verdict<ProjectDomain>(edit(kDomain, "status", v)); };
  auto group_depth = [](std::string_view v) { return read_verdict<ProjectGroup>(edit(kGroup, "depth", v)); };
  auto revision = [](std::string_view v) { return read_verdict<ProjectTree>(edit(kTree, "config_revision", v)); };
  auto generation = [](std::string_view v) { return read_verdict<ProjectActivation>(edit(kActivation, "generation", v)); };
  auto port = [](std::string_view v) { return read_verdict<ProjectDeviceConfig>(edit(kTarget, "target_port", v)); };
  // Only the width of the type limits a number at this stage: 4294967295 fits u32 and 4294967296
  // does not. An integer outside the range is an invalid value, while a floating-point number is
  // an invalid type even when whole, as 2.0 shows. Port 0 reads as ok and is refused later by
  // `validate_device_target`.
  const Case cases[] = {
      {"u32 zero", domain_status, "0", "ok"},
      {"u32 seven", domain_status, "7", "ok"},
      {"u32 max", domain_status, "4294967295", "ok"},
      {"u32 above", domain_status, "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"u32 negative", domain_status, "-1", "invalid value: integer `-1`, expected u32"},
      {"u32 fraction", domain_status, "2.0", "invalid type: floating point `2.0`, expected u32"},
      {"u32 string", domain_status, R"("2")", "invalid type: string \"2\", expected u32"},
      {"u32 depth max", group_depth, "4294967295", "ok"},
      {"u32 depth exponent", group_depth, "1e0", "invalid type: floating point `1.0`, expected u32"},
      {"u64 max", revision, "18446744073709551615", "ok"},
      {"u64 negative", revision, "-1", "invalid value: integer `-1`, expected u64"},
      {"u64 fraction", revision, "7.5", "invalid type: floating point `7.5`, expected u64"},
      {"generation max", generation, "18446744073709551615", "ok"},
      {"u16 zero", port, "0", "ok"},
      {"u16 max", port, "65535", "ok"},
      {"u16 above", port, "65536", "invalid value: integer `65536`, expected u16"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.verdict(c.value), c.expected) << c.name;

  // Codes outside the valid ranges of a tree are kept as read and written back unchanged.
  EXPECT_EQ(rewritten<ProjectDomain>(edit(kDomain, "upstream_host_mode", "4294967295")),
            edit(kDomain, "upstream_host_mode", "4294967295"));
}

TEST(ProjectTreeRecordsTest, UuidForms) {
  // Upper case, braces, the urn prefix and missing hyphens are all accepted on input. Comparing
  // with `kGroup` shows that each is written back as lower case with hyphens.
  for (std::string form : {"6F9619FF-8B86-D011-B42D-00C04FC964FF", "{6f9619ff-8b86-d011-b42d-00c04fc964ff}",
                           "urn:uuid:6f9619ff-8b86-d011-b42d-00c04fc964ff", "6f9619ff8b86d011b42d00c04fc964ff"}) {
    EXPECT_EQ(rewritten<ProjectGroup>(edit(kGroup, "id", "\"" + form + "\"")), kGroup) << form;
  }
  // A value that is not a string fails as a type error, before any UUID parsing.
  EXPECT_EQ(read_verdict<ProjectGroup>(edit(kGroup, "id", "42")),
            "invalid type: integer `42`, expected a formatted UUID string");
  // `rfind` with position 0 can match only at the start, so this is a prefix test. The detail
  // after the prefix is left unchecked.
  EXPECT_EQ(read_verdict<ProjectGroup>(edit(kGroup, "id", R"("nope")")).rfind("UUID parsing failed: ", 0), 0u);
}

TEST(ProjectTreeRecordsTest, TimesKeepTheirOffset) {
  struct Case {
    std::string read;
    std::string written;
  };
  // Zero offset is written as Z, while other offsets stay as read instead of being converted to
  // UTC. Trailing zeros of the fraction go, so .120 becomes .12, but the leading zeros in .000005
  // are kept because they carry value.
  const Case cases[] = {
      {"2024-01-02T03:04:05.120+00:00", "2024-01-02T03:04:05.12Z"},
      {"2024-01-02T03:04:05-05:30", "2024-01-02T03:04:05-05:30"},
      {"2024-01-02T03:04:05+08:00", "2024-01-02T03:04:05+08:00"},
      {"2024-05-01T08:00:00.000005Z", "2024-05-01T08:00:00.000005Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rewritten<ProjectGroup>(edit(kGroup, "created_at", "\"" + c.read + "\"")),
              edit(kGroup, "created_at", "\"" + c.written + "\""))
        << c.read;
  }
  // This text has a space in place of the T and no offset.
  EXPECT_NE(read_verdict<ProjectGroup>(edit(kGroup, "created_at", R"("2024-01-02 03:04:05")")), "ok");

  // A time without an RFC 3339 form fails the whole write.
  ProjectGroup group = json::from_text<ProjectGroup>(kGroup).value();
  // RFC 3339 years have four digits, and 253402300799 is the last second of 9999 in UTC. One
  // second more has no written form.
  group.updated_at = Timestamp::from_unix(253402300800);  // year 10000
  EXPECT_FALSE(json::to_text(group));
}

// A record can also be given as an array, its values matched by position in declaration order. The
// output is the object form either way.
TEST(ProjectTreeRecordsTest, ArrayForms) {
  const std::string group_array = R"(["6f9619ff-8b86-d011-b42d-00c04fc964ff",null,"g",2,1,"2024-01-02T03:04:05Z","2024-01-02T03:04:05Z"])";
  EXPECT_EQ(rewritten<ProjectGroup>(group_array), kGroup);
  // Too few elements are reported with the count found and the count needed.
  EXPECT_EQ(read_verdict<ProjectGroup>(R"(["6f9619ff-8b86-d011-b42d-00c04fc964ff",null,"g",2,1,"2024-01-02T03:04:05Z"])"),
            "invalid length 6, expected struct ProjectGroup with 7 elements");

  EXPECT_EQ(rewritten<ProjectTree>(R"([7,"vuru.example",[],[],[]])"), kTree);
  EXPECT_EQ(read_verdict<ProjectTree>(R"([7,"vuru.example"])"), "invalid length 2, expected struct ProjectTree with 5 elements");
  // A surplus element gives a different error from a short array: the reader takes its five values
  // and then finds more text before the closing bracket.
  EXPECT_EQ(read_verdict<ProjectTree>(R"([7,"vuru.example",[],[],[],1])"), "trailing characters");

  // The 15 values are kept without brackets so that the cases below can cut or replace some before
  // wrapping them. Null holds the place of `domain_slug`, as leaving it out would shift every
  // later value.
  const std::string domain_values = R"("6f9619ff-8b86-d011-b42d-00c04fc964ff",1,null,"web.vuru.example",true,2,"/api",3,)"
                                    R"("api.internal",null,null,null,null,"2024-01-02T03:04:05Z","2024-01-02T03:04:05+08:00")";
  EXPECT_EQ(rewritten<ProjectDomain>("[" + domain_values + "]"), edit(kDomain, "domain_slug", "null"));
  // Cutting at the last comma drops `updated_at`, the final value, and leaves 14. This works
  // because that time contains no comma.
  const std::string fourteen = domain_values.substr(0, domain_values.rfind(','));
  EXPECT_EQ(read_verdict<ProjectDomain>("[" + fourteen + "]"),
            "invalid length 14, expected struct ProjectDomain with 15 elements");
  std::string null_hostname = domain_values;
  // 18 is the length of the quoted host name: 16 characters plus two quotes. The quotes must go
  // too, or the reader would see the string "null" instead of a null.
  null_hostname.replace(null_hostname.find(R"("web.vuru.example")"), 18, "null");
  EXPECT_EQ(read_verdict<ProjectDomain>("[" + null_hostname + "]"), "invalid type: null, expected a string");

  EXPECT_EQ(rewritten<ProjectActivation>(R"([null,1,3,null,null,null,null])"), kActivation);
  // The value left out is `last_error_message`. An object may omit it, but an array has to supply
  // all seven places.
  EXPECT_EQ(read_verdict<ProjectActivation>(R"([null,1,3,null,null,null])"),
            "invalid length 6, expected struct ProjectActivation with 7 elements");
  // Anything that is neither object nor array is a type error naming the record.
  EXPECT_EQ(read_verdict<ProjectDeviceConfig>("true"), "invalid type: boolean `true`, expected struct ProjectDeviceConfig");
}

TEST(ProjectTreeRecordsTest, OptionalRecordsAndLists) {
  // With the key absent, the read succeeds and `device_config` is empty.
  auto project = json::from_text<Project>(edit(kProject, "device_config"));
  ASSERT_TRUE(project);
  EXPECT_FALSE(project->device_config);
  EXPECT_TRUE(project->domains.empty());
  // Being optional covers absence and null only. A value of the wrong type fails the project and
  // is not treated as absent.
  EXPECT_EQ(read_verdict<Project>(edit(kProject, "device_config", "5")),
            "invalid type: integer `5`, expected struct ProjectDeviceConfig");

  // One failing element fails the whole list and everything around it.
  std::string projects = "[" + kProject + "," + kProject + "," + edit(kProject, "id") + "]";
  EXPECT_EQ(read_verdict<ProjectTree>(edit(kTree, "projects", projects)), "missing field `id`");
  std::string devices = "[" + kDevice + "," + edit(kDevice, "last_seen_at") + "]";
  EXPECT_EQ(read_verdict<ProjectTree>(edit(kTree, "devices", devices)), "missing field `last_seen_at`");
  std::string domains = "[" + kDomain + "," + edit(kDomain, "hostname") + "]";
  // The domain list response follows the same rule as the tree: the bad second domain fails the
  // whole body.
  EXPECT_EQ(read_verdict<ProjectDomainListResponse>(R"({"config_revision":3,"domains":)" + domains + "}"),
            "missing field `hostname`");
}

TEST(ProjectTreeRecordsTest, WholeBodyRules) {
  // Whitespace after the value is allowed, but a second value is not, even a well-formed one.
  EXPECT_EQ(read_verdict<ProjectTree>(kTree + " \n\t\r"), "ok");
  EXPECT_EQ(read_verdict<ProjectTree>(kTree + " {}"), "trailing characters");
  auto failed = json::from_text<ProjectTree>(edit(kTree, "config_revision", "-1"));
  ASSERT_FALSE(failed);
  // `read_verdict` discards the position, so its presence is checked here on the error itself.
  EXPECT_TRUE(failed.error().has_position());
}

TEST(ProjectTreeRecordsTest, DomainListResponse) {
  auto empty = json::from_text<ProjectDomainListResponse>(R"({"config_revision":3,"domains":[]})");
  ASSERT_TRUE(empty);
  // Writes through the type's own `to_json`, where the other tests call `json::to_text`.
  EXPECT_EQ(ProjectDomainListResponse::to_json(*empty).value(), R"({"config_revision":3,"domains":[]})");
  // The keys arrive in reverse order, and the expected output puts `config_revision` first again.
  auto one = json::from_text<ProjectDomainListResponse>(R"({"domains":[)" + kDomain + R"(],"config_revision":9})");
  ASSERT_TRUE(one);
  EXPECT_EQ(ProjectDomainListResponse::to_json(*one).value(), R"({"config_revision":9,"domains":[)" + kDomain + "]}");
  EXPECT_EQ(read_verdict<ProjectDomainListResponse>(R"({"config_revision":3,"domains":null})"),
            "invalid type: null, expected a sequence");
  // The array form holds for this record too, with both elements required.
  EXPECT_EQ(read_verdict<ProjectDomainListResponse>("[3]"),
            "invalid length 1, expected struct ProjectDomainListResponse with 2 elements");
}

}  // namespace
}  // namespace vuru::core::project_tree
