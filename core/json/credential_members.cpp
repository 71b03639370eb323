#include "core/json/credential_members.hpp"

#include <vector>

#include "core/common/credential_names.hpp"

namespace vuru::core::json {
namespace {

// Calls `found(member)` for each credential member, outermost first, and does not walk into it.
template <class Value, class Found>
void for_each_credential_member(Value& root, Found&& found) {
  std::vector<Value*> pending{&root};
  while (!pending.empty()) {
    Value* node = pending.back();
    pending.pop_back();
    if (auto* array = node->if_array()) {
      for (auto& element : *array) pending.push_back(&element);
    } else if (auto* object = node->if_object()) {
      for (auto& member : *object) {
        if (is_credential_name(member.key())) {
          if (!found(member)) return;
        } else {
          pending.push_back(&member.value());
        }
      }
    }
  }
}

}  // namespace

std::uint64_t redact_credential_members(boost::json::value& value, std::string_view marker) {
  std::uint64_t count = 0;
  for_each_credential_member(value, [&](boost::json::key_value_pair& member) {
    member.value() = boost::json::string(marker);
    ++count;
    return true;
  });
  return count;
}

bool holds_credential_members(const boost::json::value& value) {
  bool holds = false;
  for_each_credential_member(value, [&](const boost::json::key_value_pair&) {
    holds = true;
    return false;
  });
  return holds;
}

}  // namespace vuru::core::json
