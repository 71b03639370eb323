#pragma once
// A local target on 127.0.0.1 (a port the system picks, a thread of its own) that keeps the request
// line of every request exactly as it came off the socket, before any HTTP library reads it. It
// answers a plain request with 200 "ok" and closes; it accepts a WebSocket upgrade with 101, then
// closes the WebSocket at once with code 1000. Also the table of paths that every forwarding route
// must deliver byte for byte.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vuru::test {

class RequestLineRecorder {
 public:
  RequestLineRecorder();
  ~RequestLineRecorder();
  RequestLineRecorder(const RequestLineRecorder&) = delete;
  RequestLineRecorder& operator=(const RequestLineRecorder&) = delete;

  std::uint16_t port() const noexcept;
  // The request lines received so far ("GET /x HTTP/1.1"), in order of arrival.
  std::vector<std::string> lines() const;
  // Waits until `count` lines have arrived or `bound` has passed; the lines either way.
  std::vector<std::string> wait_for_lines(std::size_t count,
                                          std::chrono::milliseconds bound = std::chrono::seconds(20)) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The request target of a request line: the text between its two spaces.
std::string request_target_of(std::string_view line);

// One path a forwarding route is given, and whether it is RFC 9112 origin-form (the tunnel's
// routes refuse one that is not, before anything is sent).
struct ForwardedPath {
  std::string_view path;
  bool is_origin_form = true;
};

// Paths that URL normalisation would rewrite (escapes, dot segments, repeated slashes, a path
// that reads like an authority or a URL): each must reach the target byte for byte.
inline constexpr ForwardedPath kForwardedPaths[] = {
    {"/%2F%2Fevil.example/x"},
    {"/..//evil.example/x"},
    {"//evil.example/x"},
    {"//x"},
    {"/http://evil/x"},
    {"/a/./b/../c"},
    {"/a%2e%2e/b"},
    {"/%2e%2e/%2E/x"},
    {"/a/.."},
    {"/./"},
    {"/a//b///c/"},
    {"/a%2fb%7e%7E"},
    {"/a?x=%2F&y=..&z=/../"},
    {"/a?"},
    {"/%zz", false},
    {"/a|b^c", false},
    {"/a\\b\"c<d>{e}`", false},
};

}  // namespace vuru::test
