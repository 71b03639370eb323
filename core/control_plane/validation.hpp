#pragma once
// The checks every control-plane change passes before anything is sent to the service. Each takes
// the checked request (bodies.hpp) or one value and returns success or CoreError::InvalidConfig
// with a message that begins with the field's label; only the first failure is reported. Lengths
// count Unicode scalar values; texts are looked at as given (not trimmed). Pure functions.

#include <cstddef>
#include <string_view>

#include "core/control_plane/bodies.hpp"
#include "core/error/core_error.hpp"

namespace vuru::core::control_plane {

inline constexpr std::size_t kMaxProjectNameChars = 100;
inline constexpr std::size_t kMaxGroupNameChars = 100;
inline constexpr std::size_t kMaxDeviceNameChars = 128;
inline constexpr std::size_t kMinSlugChars = 2;
inline constexpr std::size_t kMaxSlugChars = 24;

// 1 to `max_chars` characters, not only white space, no control character (U+0000-U+001F,
// U+007F-U+009F). Also used by the device rename ("设备名称", kMaxDeviceNameChars).
CoreResult<void> validate_display_text(std::string_view label, std::string_view value, std::size_t max_chars);

// ASCII, 2 to 24 characters, lowercase letters, digits and "-", a letter or digit at both ends.
CoreResult<void> validate_slug(std::string_view label, std::string_view value);

// A custom Host value: 1 to 261 characters, no surrounding white space, none of "/", "@", tab,
// line feed, form feed, carriage return and space, and an HTTP authority.
CoreResult<void> validate_custom_host(std::string_view value);

// At most 1024 characters; "" or "/", or "/" followed by more and not ending with "/"; no "?",
// "#" or control character.
CoreResult<void> validate_path_prefix(std::string_view value);

CoreResult<void> validate_project_create(const ProjectCreateBody& request);
CoreResult<void> validate_project_update(const ProjectUpdateBody& request);
// The group create check: only the name is checked.
CoreResult<void> validate_group_name(const GroupCreateBody& request);
CoreResult<void> validate_group_update(const GroupUpdateBody& request);
CoreResult<void> validate_domain_create(const DomainCreateBody& request);
CoreResult<void> validate_domain_routing_update(const DomainRoutingUpdateBody& request);
CoreResult<void> validate_target_upsert(const ProjectTargetUpsertBody& request);

}  // namespace vuru::core::control_plane
