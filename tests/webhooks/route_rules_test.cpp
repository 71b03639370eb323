/*
 * Drives the fallback-route and replay rules with literal inputs and compares the normalised
 * value, or the text of the refusal, with what is expected. Refusals pass through outcome_of,
 * which turns a CoreResult into "ok" or its message, so a table row can hold plain strings. The
 * fallback tests run single normalisers beside validate_fallback_route, because the two differ in
 * what they accept. The replay tests cover target paths, error codes, messages and headers, and
 * end with the memory of secret header names kept per inbox.
 */
#include "core/webhook_inbox/webhook_inbox.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/common/base64.hpp"
#include "core/error/command_error.hpp"
#include "core/request_execution/composer.hpp"

namespace vuru::core::webhook_inbox {
namespace {

// The message of a failed rule, or "ok".
template <class T>
std::string outcome_of(const CoreResult<T>& result) {
  if (result) return "ok";
  const auto error = CommandError::from_core(result.error());
  // These are EXPECTs, so a wrong code or category is reported but the message still comes back
  // and the caller's own comparison still runs.
  EXPECT_EQ(error.code, "WEBHOOK_OPERATION_FAILED");
  EXPECT_EQ(error.category, "WEBHOOK");
  return error.message;
}

// `bytes` counts the body before encoding. 65536 and 65537 bytes both encode to 87384 characters,
// differing in padding, so a limit between them has to be measured on decoded bytes, not on text
// length.
std::string base64_of_size(std::size_t bytes) { return base64_encode(std::string(bytes, 'x')); }

const std::string kExact(kFallbackPathInvalid);
const std::string kReserved(kFallbackPathReserved);

// Both columns start from the raw path, so the full check has to trim for itself. The reserved
// prefix matches as a whole segment and in its exact case: "/_vexlin-doc/api/x" is refused, while
// "/_vexlin-docs" and "/_VEXLIN-DOC" pass. Dots, doubled slashes and percent escapes stay as
// written.
TEST(FallbackRouteRules, PathNormalisationAndTheFullCheck) {
  struct Case {
    std::string path;
    std::string normalised;  // the result, or the message
    std::string full_check;
  };
  // The length limits differ: "/" plus 1023 letters (1024) passes both, 1025 and 2048 pass the
  // normaliser alone, and 2049 fails both. Trimming comes first, so "/a\n" becomes "/a" while a
  // newline inside is refused. The explicit length 4 keeps the bytes after the NUL; without it the
  // string would end at "/a" and pass.
  const std::vector<Case> cases = {
      {"  /hooks/pay \t", "/hooks/pay", "ok"},
      {"hooks", kExact, kExact},
      {"/a?b=1", kExact, kExact},
      {"/a#b", kExact, kExact},
      {"", kExact, kExact},
      {"   ", kExact, kExact},
      {std::string("/a\0b", 4), kExact, kExact},
      {"/a\nb", kExact, kExact},
      {"/a\n", "/a", "ok"},
      {"/a b\tc//../%2F/", "/a b\tc//../%2F/", "ok"},
      {"/", kReserved, kReserved},
      {"/_vexlin-doc", kReserved, kReserved},
      {"/_vexlin-doc/", kReserved, kReserved},
      {"/_vexlin-doc/api/x", kReserved, kReserved},
      {"/_vexlin-docs", "/_vexlin-docs", "ok"},
      {"/_VEXLIN-DOC", "/_VEXLIN-DOC", "ok"},
      {"/" + std::string(1023, 'a'), "/" + std::string(1023, 'a'), "ok"},
      {"/" + std::string(1024, 'a'), "/" + std::string(1024, 'a'), kExact},
      {"/" + std::string(2047, 'a'), "/" + std::string(2047, 'a'), kExact},
      {"/" + std::string(2048, 'a'), kExact, kExact},
  };
  for (const auto& c : cases) {
    // Cut to 40 characters so that the rows with thousands of letters keep a failure readable.
    SCOPED_TRACE(c.path.substr(0, 40));
    const auto normalised = normalize_fallback_path(c.path);
    // The result is dereferenced when it holds a path; otherwise outcome_of gives the message,
    // which is why one column serves for both.
    EXPECT_EQ(normalised ? *normalised : outcome_of(normalised), c.normalised);
    EXPECT_EQ(outcome_of(validate_fallback_route(c.path, {"POST"}, 1, std::nullopt, std::nullopt)), c.full_check);
  }
}

// Trimming and upper-casing come before the comparison, so " post" and "POST" merge into one
// entry.
TEST(FallbackRouteRules, MethodsAreTrimmedUpperCasedSortedAndDeduplicated) {
  using Methods = std::vector<std::string>;
  EXPECT_EQ(normalize_fallback_methods({" post", "POST", "put "}).value(), (Methods{"POST", "PUT"}));
  EXPECT_EQ(normalize_fallback_methods({"put", " post ", "POST", "patch"}).value(), (Methods{"PATCH", "POST", "PUT"}));
  // uppercase_methods neither sorts nor refuses: "PATCH" stays ahead of a name starting with G. It
  // changes ASCII letters and passes the two bytes of the accented letter through.
  EXPECT_EQ(uppercase_methods({" pAtch\t", "g\xC3\xA9t"}), (Methods{"PATCH", "G\xC3\xA9T"}));

  const std::string count16(kFallbackMethodCountInvalid);
  const std::string allowed(kFallbackMethodNotAllowed);
  EXPECT_EQ(outcome_of(normalize_fallback_methods({})), count16);
  // The count is taken before duplicates are merged: 17 copies of POST are refused although one
  // would remain, and 16 pass.
  EXPECT_EQ(outcome_of(normalize_fallback_methods(Methods(17, "POST"))), count16);
  EXPECT_EQ(outcome_of(normalize_fallback_methods(Methods(16, "POST"))), "ok");
  EXPECT_EQ(outcome_of(normalize_fallback_methods({"POST", "GET"})), allowed);
  // A blank entry is refused as a method, not skipped.
  EXPECT_EQ(outcome_of(normalize_fallback_methods({"POST", " "})), allowed);

  // The full check upper-cases nothing and counts up to 8.
  EXPECT_EQ(outcome_of(validate_fallback_route("/a", {"post"}, 1, std::nullopt, std::nullopt)), allowed);
  EXPECT_EQ(outcome_of(validate_fallback_route("/a", Methods(9, "POST"), 1, std::nullopt, std::nullopt)),
            std::string(kFallbackRouteMethodCountInvalid));
  // Outer spaces are tolerated by the full check, unlike lower case.
  EXPECT_EQ(outcome_of(validate_fallback_route("/a", {" PUT "}, 1, std::nullopt, std::nullopt)), "ok");
}

// A missing or blank code succeeds with no value. Otherwise the code is trimmed, keeps its case
// and may have up to 64 characters; a slash or a non-ASCII character is refused.
TEST(FallbackRouteRules, ProviderCodes) {
  EXPECT_EQ(normalize_provider_code(std::nullopt).value(), std::nullopt);
  EXPECT_EQ(normalize_provider_code(std::string(" \t ")).value(), std::nullopt);
  EXPECT_EQ(normalize_provider_code(std::string(" WeChat_Pay-v3.x:1 ")).value(), "WeChat_Pay-v3.x:1");
  EXPECT_EQ(normalize_provider_code(std::string(64, 'a')).value(), std::string(64, 'a'));
  for (const std::string& bad : {std::string(65, 'a'), std::string("a/b"), std::string("\xE5\xBE\xAE")}) {
    EXPECT_EQ(outcome_of(normalize_provider_code(bad)), std::string(kProviderCodeInvalid)) << bad;
  }
}

// Modes 1 to 3 are accepted, and of these mode 3 needs a status. What counts is that a status is
// present: 0 passes here.
TEST(FallbackRouteRules, ResponseModeStatusAndBody) {
  const std::string mode(kFallbackResponseModeInvalid);
  const std::string not_base64(kFallbackBodyNotBase64);
  const std::string too_large(kFallbackBodyTooLarge);
  struct Case {
    std::uint32_t mode;
    std::optional<std::uint16_t> status;
    std::optional<std::string> body;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {0, std::nullopt, std::nullopt, mode},
      {4, std::nullopt, std::nullopt, mode},
      {3, std::nullopt, std::nullopt, std::string(kFallbackCustomStatusRequired)},
      {3, 0, std::nullopt, "ok"},
      {2, std::nullopt, std::nullopt, "ok"},
      {1, std::nullopt, std::string("YWJj"), "ok"},
      {1, std::nullopt, std::string("  YWJj\n"), "ok"},
      {1, std::nullopt, std::string("YWJ"), not_base64},
      {1, std::nullopt, std::string("YW Jj"), not_base64},
      {1, std::nullopt, std::string("YWI="), "ok"},
      {1, std::nullopt, std::string("YWJ="), not_base64},  // spare bits set
      {1, std::nullopt, std::string(""), "ok"},
      {1, std::nullopt, base64_of_size(65536), "ok"},
      {1, std::nullopt, base64_of_size(65537), too_large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + c.body.value_or("<none>").substr(0, 16));
    EXPECT_EQ(outcome_of(validate_fallback_route("/a", {"POST"}, c.mode, c.status, c.body)), c.expected);
  }
  // The body rule alone, as the update runs it before the full check.
  EXPECT_EQ(outcome_of(validate_response_body_base64(" YWJj ")), "ok");
  EXPECT_EQ(outcome_of(validate_response_body_base64("YW=j")), not_base64);
  EXPECT_EQ(outcome_of(validate_response_body_base64(base64_of_size(65537))), too_large);
}

// Unlike a fallback path, a replay target may carry a query, and its limit is 4096 characters with
// the slash included.
TEST(ReplayRules, TargetPathsKeysCodesAndMessages) {
  EXPECT_EQ(normalize_replay_target_path("  /a?b=1  ").value(), "/a?b=1");
  EXPECT_EQ(normalize_replay_target_path("/" + std::string(4095, 'a')).value().size(), 4096u);
  for (const std::string& bad : {std::string("a"), std::string(""), std::string("  "), "/" + std::string(4096, 'a'),
                                std::string("/a#b"), std::string("/a\rb"), std::string("/a\nb"), std::string("/a\0b", 4)}) {
    // Prints the size, since the inputs include control bytes and a string of 4097 characters.
    EXPECT_EQ(outcome_of(normalize_replay_target_path(bad)), std::string(kReplayTargetPathInvalid)) << bad.size();
  }

  EXPECT_EQ(normalize_replay_error_code(" conn-refused "), "CONN_REFUSED");
  // Two characters of three bytes each give two underscores, not six.
  EXPECT_EQ(normalize_replay_error_code("\xE8\xBF\x9E\xE6\x8E\xA5"), "__");
  // Nothing is left after trimming, so the default code stands in.
  EXPECT_EQ(normalize_replay_error_code(" \t"), "WEBHOOK_REPLAY_FAILED");
  EXPECT_EQ(normalize_replay_error_code(std::string(70, 'a')), std::string(64, 'A'));

  EXPECT_EQ(truncate_replay_error_message(std::nullopt), std::nullopt);
  EXPECT_EQ(truncate_replay_error_message(std::string(" \n ")), std::nullopt);
  EXPECT_EQ(truncate_replay_error_message(std::string(600, 'm'))->size(), 500u);
  std::string cjk;
  for (int i = 0; i < 600; ++i) cjk += "\xE6\xB6\x88";
  // The limit counts characters, 500 of three bytes each. The leading space goes before the cut;
  // if it counted, the size would be 1498.
  EXPECT_EQ(truncate_replay_error_message(" " + cjk)->size(), 1500u);
}

// Codes come out ASCII whatever the bytes: a character, or a byte no character starts with, is one
// "_", and a stray continuation byte belongs to the character before it. Messages go into a JSON
// body: ill-formed bytes come out as U+FFFD, each one character of the limit.
TEST(ReplayRules, IllFormedCodesAndMessages) {
  // Literals are split before "b" because it is a hex digit and would be read as part of the
  // escape. In the last row the four continuation bytes join the invalid first byte, leaving one
  // "_".
  const std::pair<std::string, std::string> codes[] = {
      {"a\xC3" "b", "A_B"},               // cut short
      {"a\x80\x80" "b", "AB"},           // stray continuation bytes
      {"\xC0\xAFx", "_X"},               // overlong
      {"\xED\xA0\x80", "_"},            // a surrogate
      {"\xF8\x88\x80\x80\x80z", "_Z"},  // no lead of five bytes
  };
  for (const auto& [code, normalized] : codes) EXPECT_EQ(normalize_replay_error_code(code), normalized) << code;

  const std::string replacement = "\xEF\xBF\xBD";
  // A sequence cut short is replaced as one unit, so two bytes give one U+FFFD, while the three
  // bytes of a surrogate give three.
  const std::pair<std::string, std::string> messages[] = {
      {"refused \xC3", "refused " + replacement},
      {"\xE4\xB8 x", replacement + " x"},
      {"a\x80" "b", "a" + replacement + "b"},
      {"\xED\xA0\x80!", replacement + replacement + replacement + "!"},
  };
  for (const auto& [message, kept] : messages) EXPECT_EQ(truncate_replay_error_message(message), kept) << message;
  std::string replaced_500;
  for (int i = 0; i < 500; ++i) replaced_500 += replacement;
  const auto cut = truncate_replay_error_message(std::string(600, '\x80'));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->size(), replaced_500.size());
  // Compared as a bool so that a mismatch does not print two strings of 1500 bytes.
  EXPECT_TRUE(*cut == replaced_500);
}

TEST(ReplayRules, HeadersKeepTheSendersOwnAndDropTransportForwardingAndSecrets) {
  const std::vector<WebhookStoredHeader> stored = {
      {"Host", "hooks.example"},
      {" Content-Length ", "3"},
      {"X-Vexlin-Public-Request-Ticket", "t"},
      {"x-vexlin-webhook-secret", "s1"},
      {"X-Forwarded-For", "198.51.100.1"},
      {"Via", "1.1 edge"},
      {"X-Hook-Token", "s2"},
      {"Authorization", "Bearer a"},
      {"Cookie", "c=1"},
      {"Stripe-Signature", "t=1,v1=x"},
      {"X-Custom", "a\tb"},
      {"x-custom", "\xFF"},
      {"", "empty name"},
      {"Bad Name", "v"},
      {"X\xFFName", "v"},
  };
  // The second argument names the secret header to drop besides the built-in ones. Kept headers
  // retain their order, spelling and value bytes, and names that differ in case are not merged.
  const auto kept = replay_headers(stored, {"x-hook-token"});
  const std::vector<request_execution::RequestHeaderInput> expected = {
      {"Authorization", "Bearer a"}, {"Cookie", "c=1"}, {"Stripe-Signature", "t=1,v1=x"},
      {"X-Custom", "a\tb"},          {"x-custom", "\xFF"}};
  EXPECT_EQ(kept, expected);
  // Without the extra name the header may be replayed; with it, a spelling in another case and
  // with outer spaces is refused.
  EXPECT_TRUE(is_replayable_header({"X-Hook-Token", "s"}));
  EXPECT_FALSE(is_replayable_header({" X-HOOK-TOKEN ", "s"}, {"X-Hook-Token"}));
}

// Names are trimmed and lower-cased before they are stored, so the first two calls leave one
// entry, and a blank name is ignored. An inbox with nothing remembered gives an empty list.
TEST(ReplayRules, SecretHeaderNamesAreRememberedPerInbox) {
  const Uuid inbox = Uuid::v4().value();
  const Uuid other = Uuid::v4().value();
  SecretHeaderMemory secrets;
  secrets.remember(inbox, " X-Hook-Token ");
  secrets.remember(inbox, "x-hook-token");
  secrets.remember(inbox, "X-Second");
  secrets.remember(inbox, "  ");
  EXPECT_EQ(secrets.names(inbox), (std::vector<std::string>{"x-hook-token", "x-second"}));
  EXPECT_TRUE(secrets.names(other).empty());
  secrets.clear();
  EXPECT_TRUE(secrets.names(inbox).empty());
}

}  // namespace
}  // namespace vuru::core::webhook_inbox
