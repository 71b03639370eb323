#include "core/content_workspace/records.hpp"

namespace vuru::core::content_workspace {

Result<void, json::Error> AccountProjectsCodec::read(json::Source& src, AccountProjects& out) {
  if (auto r = src.begin_object("a map of project bindings"); !r) return r;
  AccountProjects projects;
  for (;;) {
    auto key = src.next_key();
    if (!key) return src.end_object_with(std::move(key).error());
    if (!*key) break;
    std::string name(**key);
    AccountProjectEntry entry;
    if (auto r = json::Codec<AccountProjectEntry>::read(src, entry); !r) return src.end_object_with(std::move(r).error());
    projects.insert_or_assign(std::move(name), std::move(entry));
  }
  if (auto r = src.end_object(); !r) return r;
  out = std::move(projects);
  return {};
}

Result<void, json::Error> AccountProjectsCodec::write(json::Sink& sink, const AccountProjects& projects) {
  sink.begin_object();
  for (const auto& [name, entry] : projects) {
    sink.key(name);
    if (auto r = json::Codec<AccountProjectEntry>::write(sink, entry); !r) return r;
  }
  sink.end_object();
  return {};
}

}  // namespace vuru::core::content_workspace
