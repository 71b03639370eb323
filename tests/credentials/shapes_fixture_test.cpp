// One fixture of real-world secret shapes and harmless look-alikes, each put where the client
// promises to hide credentials: a portal example, a captured request's safe copies and a log line.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "core/capture/export.hpp"
#include "core/capture/text_forms.hpp"
#include "core/document_exchange/portal_page.hpp"
#include "core/json/writer.hpp"
#include "core/log/log.hpp"

namespace vuru::core::credentials {
namespace {

struct Case {
  std::string category;
  std::string text;
  std::string needle;  // the secret, or what a look-alike keeps
};

struct Fixture {
  std::vector<Case> secrets;
  std::vector<Case> look_alikes;
};

Fixture read_fixture() {
  std::ifstream in(std::filesystem::path(VURU_CREDENTIAL_FIXTURES) / "credential_shapes.json", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const boost::json::value document = boost::json::parse(text);
  Fixture out;
  const auto read = [&](std::string_view list, std::string_view needle, std::vector<Case>& into) {
    for (const auto& entry : document.at(list).as_array()) {
      into.push_back({std::string(entry.at("category").as_string()), std::string(entry.at("text").as_string()),
                      std::string(entry.at(needle).as_string())});
    }
  };
  read("secrets", "secret", out.secrets);
  read("look_alikes", "kept", out.look_alikes);
  return out;
}

// The text as a visitor of the portal sees it: the response body of an example.
std::string portal_shown(const std::string& text) {
  boost::json::object example{{"id", "e1"},
                              {"name", "example"},
                              {"source", "manual"},
                              {"request", {{"query", boost::json::array()}, {"headers", boost::json::array()}, {"body", ""}}},
                              {"response",
                               {{"status_code", 200}, {"headers", boost::json::array()}, {"body", text}}}};
  boost::json::value workspace = {
      {"schema_version", 1},
      {"title", "Shapes"},
      {"groups", boost::json::array{{{"id", "default"}, {"name", "default"}, {"sort_order", 0}}}},
      {"operations", boost::json::array{{{"id", "o1"},
                                         {"group_id", "default"},
                                         {"method", "GET"},
                                         {"name", "op"},
                                         {"path", "/items"},
                                         {"content_type", "text/plain"},
                                         {"path_fields", boost::json::array()},
                                         {"query_fields", boost::json::array()},
                                         {"header_fields", boost::json::array()},
                                         {"examples", boost::json::array{example}}}}},
      {"schemas", boost::json::array()}};
  const boost::json::value visible = document_exchange::portal_visible_workspace(std::move(workspace));
  return std::string(visible.at_pointer("/operations/0/examples/0/response/body").as_string());
}

// The safe copies of a request that carries the text in a header (when it is one line), in a
// JSON body and in its error message.
std::vector<std::string> capture_shown(const std::string& text) {
  capture::CaptureRecord r;
  r.method = "POST";
  r.public_scheme = "https";
  r.public_host = "app.example.test";
  r.public_path_and_query = "/items";
  r.upstream_path_and_query = r.public_path_and_query;
  r.request_headers = {{"Content-Type", "application/json"}};
  if (text.find_first_of("\r\n") == std::string::npos) r.request_headers.push_back({"X-Note", text});
  std::string body = "{\"note\":";
  json::append_json_string(body, text);
  body += "}";
  r.request_body = capture::cut_body_preview(body, 1 << 20);
  r.response_headers = {{"Content-Type", "application/json"}};
  r.response_body = capture::cut_body_preview(body, 1 << 20);
  r.error_message = "upstream failed: " + text;
  return {capture::build_curl_export(r, capture::CaptureExportMode::safe).command,
          capture::build_copy_detail(r, capture::CaptureExportMode::safe).text};
}

std::vector<std::string> log_shown(const std::string& text) {
  return {log::format_event("vexlin_vuru_core", text, {}),
          log::format_event("vexlin_vuru_core", "request failed", {{"detail", text}})};
}

bool all_hold(const std::vector<std::string>& shown, const std::string& needle) {
  return std::ranges::all_of(shown, [&](const std::string& s) { return s.find(needle) != std::string::npos; });
}
bool any_holds(const std::vector<std::string>& shown, const std::string& needle) {
  return std::ranges::any_of(shown, [&](const std::string& s) { return s.find(needle) != std::string::npos; });
}

TEST(CredentialShapes, NoSecretIsShownAndLookAlikesStay) {
  const Fixture fixture = read_fixture();
  ASSERT_GE(fixture.secrets.size(), 60u);
  ASSERT_GE(fixture.look_alikes.size(), 20u);
  std::size_t shown_in_portal = 0, shown_in_capture = 0, shown_in_log = 0;
  for (const Case& c : fixture.secrets) {
    SCOPED_TRACE(c.category + ": " + c.text);
    const std::string portal = portal_shown(c.text);
    const auto capture = capture_shown(c.text);
    const auto log = log_shown(c.text);
    EXPECT_EQ(portal.find(c.needle), std::string::npos) << portal;
    EXPECT_FALSE(any_holds(capture, c.needle)) << capture[1];
    EXPECT_FALSE(any_holds(log, c.needle)) << log[0] << "\n" << log[1];
    shown_in_portal += portal.find(c.needle) != std::string::npos ? 1 : 0;
    shown_in_capture += any_holds(capture, c.needle) ? 1 : 0;
    shown_in_log += any_holds(log, c.needle) ? 1 : 0;
  }
  std::size_t kept_in_portal = 0, kept_in_capture = 0, kept_in_log = 0;
  for (const Case& c : fixture.look_alikes) {
    const std::string portal = portal_shown(c.text);
    const bool portal_kept = portal.find(c.needle) != std::string::npos;
    const bool log_kept = all_hold(log_shown(c.text), c.needle);
    kept_in_portal += portal_kept ? 1 : 0;
    kept_in_log += log_kept ? 1 : 0;
    // Safe mode hides every value under a credential name, whatever its shape: only the copy in
    // the JSON body's text counts here, as the detail shows it.
    const bool capture_kept = capture_shown(c.text)[1].find(c.needle) != std::string::npos;
    kept_in_capture += capture_kept ? 1 : 0;
    if (!portal_kept) std::cout << "portal hid: " << c.text << " -> " << portal << "\n";
    if (!capture_kept) std::cout << "capture hid: " << c.text << "\n";
    if (!log_kept) std::cout << "log hid: " << c.text << "\n";
  }
  const std::size_t n = fixture.look_alikes.size();
  std::cout << "secrets shown (of " << fixture.secrets.size() << "): portal " << shown_in_portal << ", capture "
            << shown_in_capture << ", log " << shown_in_log << "; look-alikes kept (of " << n << "): portal "
            << kept_in_portal << ", capture " << kept_in_capture << ", log " << kept_in_log << "\n";
  EXPECT_GE(kept_in_portal * 100, n * 95);
  EXPECT_GE(kept_in_log * 100, n * 95);
}

}  // namespace
}  // namespace vuru::core::credentials
