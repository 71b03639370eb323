/*
 * Carries a profile update from the front end's tri-state input to the body of the REST request,
 * and reads and writes the header map of an upload authorization. from_command turns each input
 * field into a patch through to_patch; to_body later passes those patches to put_patch, which
 * decides whether a key appears at all.
 */
#include "core/profile/records.hpp"

#include <utility>

namespace vuru::core::profile {
namespace {

// A value sent along with unset or null is dropped here. State value with no value inside yields
// T{}, so "" for a text and 0 for a number, instead of throwing.
template <class T>
json::Patch<T> to_patch(ProfilePatchInput<T> input) {
  switch (input.state) {
    case json::PatchState::unset: return json::Patch<T>::unset();
    case json::PatchState::null: return json::Patch<T>::null();
    case json::PatchState::value: break;
  }
  return json::Patch<T>::of(std::move(input.value).value_or(T{}));
}

template <class T>
void put_patch(boost::json::object& body, std::string_view key, const json::Patch<T>& patch) {
  // Leaving the key out means unchanged, while null means cleared, so the two cases must stay
  // apart.
  if (patch.state == json::PatchState::unset) return;
  if (patch.state == json::PatchState::null || !patch.value) {
    body[key] = nullptr;
    return;
  }
  body[key] = *patch.value;
}

}  // namespace

ProfileUpdateRequest ProfileUpdateRequest::from_command(ProfileUpdateCommandRequest request) {
  return ProfileUpdateRequest{request.expected_profile_revision, to_patch(std::move(request.name)),
                              to_patch(std::move(request.nickname)), to_patch(std::move(request.gender)),
                              to_patch(std::move(request.email))};
}

boost::json::object ProfileUpdateRequest::to_body() const {
  boost::json::object body;
  body["expected_profile_revision"] = expected_profile_revision;
  put_patch(body, "name", name);
  put_patch(body, "nickname", nickname);
  put_patch(body, "gender", gender);
  put_patch(body, "email", email);
  return body;
}

// Entries from an earlier read are cleared first. After a failure, out may still hold the headers
// read before it.
Result<void, json::Error> RequiredHeadersCodec::read(json::Source& src, RequiredHeaders& out) {
  out.clear();
  if (auto r = src.begin_object("a map of header names to texts"); !r) return std::move(r).error();
  for (;;) {
    auto key = src.next_key();
    if (!key) return src.end_object_with(std::move(key).error());
    if (!*key) break;
    std::string name(**key);  // the view ends with the next read
    auto value = src.read_string("a string");
    if (!value) return src.end_object_with(std::move(value).error());
    // name is copied into the map, not moved, because the duplicate error still needs it.
    if (!out.emplace(name, std::move(value).value()).second)
      return src.end_object_with(json::duplicate_field(name));
  }
  return src.end_object();
}

Result<void, json::Error> RequiredHeadersCodec::write(json::Sink& sink, const RequiredHeaders& headers) {
  return json::Codec<RequiredHeaders>::write(sink, headers);
}


}  // namespace vuru::core::profile
