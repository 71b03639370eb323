/*
 * Matches each incoming request against scripted routes to choose its answer, and logs requests
 * and outcomes for a test to read or wait on. One mutex guards the script and both logs, and one
 * condition variable signals growth of either log. The lookups return copies, so a caller can keep
 * a result while further requests arrive. The request helpers work on the raw text of headers,
 * query and path, without decoding.
 */
#include "tests/fake_service/fake_http.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>

namespace vuru::test {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // Folds ASCII letters only, whatever the locale; other bytes must match exactly.
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  // The sizes are compared first because this form of std::equal would read past the end of a
  // shorter `b`.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::optional<std::string> FakeRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string> FakeRequest::header_values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers) {
    if (equals_ignoring_case(key, name)) values.push_back(value);
  }
  return values;
}

FakeAnswer FakeAnswer::json(std::string body, std::uint16_t status) {
  FakeAnswer answer;
  answer.status = status;
  answer.headers = {{"Content-Type", "application/json"}};
  answer.body = std::move(body);
  return answer;
}

FakeAnswer FakeAnswer::text(std::string body, std::uint16_t status) {
  FakeAnswer answer;
  answer.status = status;
  answer.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  answer.body = std::move(body);
  return answer;
}

FakeAnswer FakeAnswer::empty(std::uint16_t status) {
  FakeAnswer answer;
  answer.status = status;
  return answer;
}

FakeAnswer FakeAnswer::dropped() {
  FakeAnswer answer;
  answer.drop_connection = true;
  return answer;
}

void HttpScript::answer(FakeRoute route, FakeAnswer answer) {
  std::lock_guard lock(mutex_);
  // `path_prefix` takes no part in this comparison: a prefix route replaces an exact one with the
  // same method, path and query.
  std::erase_if(sticky_, [&](const Entry& entry) {
    return entry.route.method == route.method && entry.route.path == route.path && entry.route.query == route.query;
  });
  sticky_.push_back(Entry{std::move(route), std::move(answer)});
}

void HttpScript::enqueue(FakeRoute route, FakeAnswer answer) {
  std::lock_guard lock(mutex_);
  queued_.push_back(Entry{std::move(route), std::move(answer)});
}

void HttpScript::respond(FakeRoute route, Responder responder) {
  std::lock_guard lock(mutex_);
  std::erase_if(responders_, [&](const auto& entry) {
    return entry.first.method == route.method && entry.first.path == route.path && entry.first.query == route.query;
  });
  responders_.emplace_back(std::move(route), std::move(responder));
}

// Both logs stay, so the indexes that record() returned remain valid.
void HttpScript::clear() {
  std::lock_guard lock(mutex_);
  queued_.clear();
  sticky_.clear();
  responders_.clear();
}

std::vector<FakeRequest> HttpScript::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<FakeRequest> HttpScript::wait_for_requests(std::size_t count, std::chrono::milliseconds bound) const {
  std::unique_lock lock(mutex_);
  // `count` is a total since the script was created, not a number of new arrivals; requests
  // already logged count towards it.
  changed_.wait_for(lock, bound, [&] { return requests_.size() >= count; });
  return requests_;
}

std::vector<FakeOutcome> HttpScript::outcomes() const {
  std::lock_guard lock(mutex_);
  return outcomes_;
}

std::vector<FakeOutcome> HttpScript::wait_for_outcomes(std::size_t count, std::chrono::milliseconds bound) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, bound, [&] { return outcomes_.size() >= count; });
  return outcomes_;
}

std::size_t HttpScript::record(FakeRequest request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
  // Waiters for requests and for outcomes share `changed_`, so waking just one could wake the
  // wrong kind.
  changed_.notify_all();
  return requests_.size() - 1;
}

FakeAnswer HttpScript::pick(const FakeRequest& request) {
  Responder responder;
  {
    std::lock_guard lock(mutex_);
    // Takes the oldest entry that matches, which need not be the front: entries queued for other
    // routes keep their place.
    const auto queued = std::find_if(queued_.begin(), queued_.end(), [&](const Entry& e) { return matches(e.route, request); });
    if (queued != queued_.end()) {
      FakeAnswer answer = std::move(queued->answer);
      queued_.erase(queued);
      return answer;
    }
    const auto found = std::find_if(responders_.begin(), responders_.end(),
                                    [&](const auto& entry) { return matches(entry.first, request); });
    // Copied, so that a responder which replaces itself or clears the script does not destroy the
    // function being run.
    if (found != responders_.end()) responder = found->second;
  }
  // Outside the lock: the responder may script further answers.
  if (responder) return responder(request);
  std::lock_guard lock(mutex_);
  // A sticky answer for the exact query wins over one for the path alone.
  auto sticky = std::find_if(sticky_.begin(), sticky_.end(),
                             [&](const Entry& e) { return e.route.query && matches(e.route, request); });
  // No entry with a query matched, so this pass can find only routes without one. With sticky
  // answers for "/a" and for "/a" with query "x=1", a request for "/a?x=1" gets the second,
  // whichever was added first.
  if (sticky == sticky_.end()) {
    sticky = std::find_if(sticky_.begin(), sticky_.end(), [&](const Entry& e) { return matches(e.route, request); });
  }
  if (sticky != sticky_.end()) return sticky->answer;
  return FakeAnswer::empty(404);
}

void HttpScript::record_outcome(FakeOutcome outcome) {
  std::lock_guard lock(mutex_);
  outcomes_.push_back(outcome);
  changed_.notify_all();
}

bool HttpScript::matches(const FakeRoute& route, const FakeRequest& request) {
  // The prefix is plain text, not whole segments: "/a/b" also matches "/a/bc". The query must be
  // equal as sent, so "a=1&b=2" does not match "b=2&a=1", and a route with an empty query matches
  // only requests whose query is empty.
  const bool path = route.path_prefix ? request.path.starts_with(route.path) : route.path == request.path;
  return route.method == request.method && path && (!route.query || *route.query == request.query);
}

std::optional<std::string> FakeRequest::query_value(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const auto eq = pair.find('=');
    // In "a=1&b&c=x=y", `b` gives an empty string, `c` gives "x=y" and `d` gives nullopt.
    if (pair.substr(0, eq) == name) return std::string(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::vector<std::string> FakeRequest::api_path_parts() const {
  constexpr std::string_view prefix = "/api/v1/";
  std::vector<std::string> parts;
  std::string_view rest = path;
  if (!rest.starts_with(prefix)) return parts;
  rest.remove_prefix(prefix.size());
  // "/api/v1/projects/p1/" gives "projects" and "p1": a trailing slash adds no part, while a
  // doubled slash inside the path adds an empty one.
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    parts.emplace_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return parts;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string out;
  // Two hex digits and the terminating null that snprintf writes.
  char pair[3];
  for (const unsigned char b : digest) {
    std::snprintf(pair, sizeof pair, "%02x", b);
    out += pair;
  }
  return out;
}

}  // namespace vuru::test
