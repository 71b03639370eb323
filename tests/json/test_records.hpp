/*
 * Supplies the records that the JSON tests read and write. A record describes itself through
 * json_name, used in messages, and json_fields, a tuple that pairs keys with member pointers. The
 * writer emits members in the order of that tuple, so reordering it changes the expected texts.
 * The enum gets its texts from the EnumTraits specialization at the end, which has to be visible
 * wherever Outer is read or written.
 */
#pragma once
// Records and enums shared by the JSON tests.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "core/common/timestamp.hpp"
#include "core/common/uuid.hpp"
#include "core/json/json.hpp"

namespace vuru::core::json::test {

// Three unsigned fields: the record of the length and position cases.
struct Triple {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::uint32_t c = 0;
  static constexpr std::string_view json_name = "Triple";
  static constexpr auto json_fields =
      std::make_tuple(field("a", &Triple::a), field("b", &Triple::b), field("c", &Triple::c));
};

struct Single {
  std::string name;
  static constexpr std::string_view json_name = "Single";
  static constexpr auto json_fields = std::make_tuple(field("name", &Single::name));
};

// Like a device record: a UUID, texts, an optional text and counts.
struct Device {
  Uuid id;
  std::string name;
  // Without a mark on its field, an empty optional is written as null and not left out.
  std::optional<std::string> os_version;
  std::uint32_t protocol_version = 0;
  // Needs the full unsigned range: the writer tests store 18446744073709551615 here, which no
  // signed 64-bit type holds.
  std::uint64_t config_revision = 0;
  static constexpr std::string_view json_name = "Device";
  static constexpr auto json_fields = std::make_tuple(
      field("id", &Device::id), field("name", &Device::name), field("os_version", &Device::os_version),
      field("protocol_version", &Device::protocol_version), field("config_revision", &Device::config_revision));
};

// The three presence rules side by side.
struct Presence {
  std::optional<std::string> optional_text;
  std::optional<Timestamp> seen_at;  // must be present, may be null
  std::uint32_t limit = 30;          // keeps 30 when absent
  static constexpr std::string_view json_name = "Presence";
  // The third argument of field sets the presence rule per member, so the type alone does not
  // decide it: both optionals here follow different rules.
  static constexpr auto json_fields = std::make_tuple(field("optional_text", &Presence::optional_text),
                                                      field("seen_at", &Presence::seen_at, nullable_required),
                                                      field("limit", &Presence::limit, default_when_missing));
};

enum class Scene { register_account, login, reset_password };

// Nests a record, lists, an enum and a free-form value, so one round trip passes through all of
// these kinds.
struct Outer {
  Device device;
  std::vector<Device> devices;
  std::vector<std::string> tags;
  Scene scene = Scene::login;
  // An empty optional and one that holds a JSON null are both written as null, so the text does
  // not tell them apart.
  std::optional<boost::json::value> payload;
  static constexpr std::string_view json_name = "Outer";
  static constexpr auto json_fields =
      std::make_tuple(field("device", &Outer::device), field("devices", &Outer::devices), field("tags", &Outer::tags),
                      field("scene", &Outer::scene), field("payload", &Outer::payload));
};

}  // namespace vuru::core::json::test

// Must be declared before anything instantiates the traits for Scene; a later specialization would
// be ill-formed.
template <>
struct vuru::core::json::EnumTraits<vuru::core::json::test::Scene> {
  using Scene = vuru::core::json::test::Scene;
  // A new enumerator needs its pair here. The texts are independent of the C++ names:
  // register_account is "register" in JSON, a word reserved in C++.
  static constexpr std::array variants = {std::pair{Scene::register_account, std::string_view{"register"}},
                                          std::pair{Scene::login, std::string_view{"login"}},
                                          std::pair{Scene::reset_password, std::string_view{"reset_password"}}};
};
