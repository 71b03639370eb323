/*
 * Decides whether a warning is shown again by keeping the latest text for each code in two maps,
 * one for the process and one mirrored in a JSON object file. Both checks go through remember(),
 * which compares and stores in one step. The file's map is reached through machine_facts(), which
 * loads it, and each change to it rewrites the whole file. The public methods take the mutex and
 * the private helpers rely on it: std::mutex is not recursive, so a helper that locked it again
 * would break.
 */
#include "desktop/app_state/repeated_warnings.hpp"

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <system_error>

#include "core/common/atomic_file.hpp"
#include "core/log/log.hpp"

namespace vuru::desktop {
namespace {

// Remembers `message` under `code`; false when it was remembered already.
bool remember(std::map<std::string, std::string, std::less<>>& shown, std::string_view code, std::string_view message) {
  auto at = shown.find(code);
  // Only the latest text counts: "a", "a", "b", "a" under one code gives true, false, true, true.
  if (at != shown.end() && at->second == message) return false;
  if (at == shown.end()) {
    shown.emplace(std::string(code), std::string(message));
  } else {
    at->second = std::string(message);
  }
  return true;
}

}  // namespace

RepeatedWarnings::RepeatedWarnings(std::filesystem::path machine_facts_file)
    : machine_facts_file_{std::move(machine_facts_file)} {}

bool RepeatedWarnings::is_new(std::string_view code, std::string_view message) {
  std::lock_guard lock{mutex_};
  return remember(shown_, code, message);
}

bool RepeatedWarnings::is_new_machine_fact(std::string_view code, std::string_view message) {
  std::lock_guard lock{mutex_};
  // A repeated text returns before the file is written.
  if (!remember(machine_facts(), code, message)) return false;
  store_machine_facts();
  return true;
}

void RepeatedWarnings::succeeded(std::string_view code) {
  std::lock_guard lock{mutex_};
  if (auto at = shown_.find(code); at != shown_.end()) shown_.erase(at);
  auto& facts = machine_facts();
  // Writes only when an entry was removed, so repeated successes cause no disk writes.
  if (auto at = facts.find(code); at != facts.end()) {
    facts.erase(at);
    store_machine_facts();
  }
}

void RepeatedWarnings::reset() {
  std::lock_guard lock{mutex_};
  shown_.clear();
}

RepeatedWarnings::Shown& RepeatedWarnings::machine_facts() {
  if (machine_facts_) return *machine_facts_;
  // Engaged before the read, so each early return below leaves a usable empty map and a failed
  // read is not tried again in this process.
  machine_facts_.emplace();
  if (machine_facts_file_.empty()) return *machine_facts_;
  auto bytes = core::read_whole_file(machine_facts_file_);
  if (!bytes) {
    if (bytes.error().code != std::errc::no_such_file_or_directory) {
      core::log::warn(core::log::kDesktopTarget, "读取已提示的本机警告失败，将重新提示",
                      {{"path", machine_facts_file_.string()}, {"error", bytes.error().text()}});
    }
    return *machine_facts_;
  }
  std::error_code ec;
  const auto parsed = boost::json::parse(*bytes, ec);
  const auto* object = ec ? nullptr : parsed.if_object();
  if (object == nullptr) {
    core::log::warn(core::log::kDesktopTarget, "已提示的本机警告记录已损坏，将重新提示", {{"path", machine_facts_file_.string()}});
    return *machine_facts_;
  }
  for (const auto& [code, text] : *object) {
    // Skips a member that is not a string and keeps the rest: {"A":"x","B":1} loads A alone, and
    // the next store drops B from the file.
    if (text.is_string()) machine_facts_->emplace(std::string(code), std::string(text.as_string()));
  }
  return *machine_facts_;
}

void RepeatedWarnings::store_machine_facts() {
  if (machine_facts_file_.empty() || !machine_facts_) return;
  boost::json::object object;
  for (const auto& [code, text] : *machine_facts_) object[code] = text;
  auto written = core::replace_file_durably(machine_facts_file_, boost::json::serialize(object));
  if (!written) {
    core::log::warn(core::log::kDesktopTarget, "保存已提示的本机警告失败，下次启动会再次提示",
                    {{"path", machine_facts_file_.string()}, {"error", written.error().text()}});
  }
}

}  // namespace vuru::desktop
