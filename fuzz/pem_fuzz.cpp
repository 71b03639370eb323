// PEM, X.509 and RSA: a text as pasted into the RSA and certificate tools. Every PEM form the RSA
// readers take is tried; a key that reads, written in each form it can take and read back, keeps
// its modulus and exponent. The same text goes to the certificate decoder and to the RSA key
// conversion as the front end sends them.

#include <memory>
#include <string>

#include "core/json/json.hpp"
#include "core/toolbox/tool_pool.hpp"
#include "core/toolbox/rsa_keys.hpp"
#include "fuzz/fuzz_target.hpp"
#include "tests/toolbox/toolbox_support.hpp"

namespace tb = vuru::core::toolbox;
using tb::detail::PemForm;

namespace {

constexpr PemForm kForms[] = {PemForm::pkcs8_private, PemForm::pkcs1_private, PemForm::spki_public,
                              PemForm::pkcs1_public, PemForm::certificate};

void round_trip_key(std::string_view text, PemForm form) {
  const tb::detail::Pkey key = tb::detail::read_rsa_key(text, form);
  if (!key) return;
  const auto numbers = tb::detail::rsa_public_numbers(key.get());
  for (const PemForm written_form : kForms) {
    if (written_form == PemForm::certificate) continue;
    auto written = tb::detail::write_rsa_pem(key.get(), written_form);
    if (!written) continue;
    const tb::detail::Pkey again = tb::detail::read_rsa_key(*written, written_form);
    VURU_FUZZ_CHECK(again != nullptr);
    VURU_FUZZ_CHECK(tb::detail::rsa_public_numbers(again.get()) == numbers);
  }
}

}  // namespace

VURU_FUZZ_TARGET(pem) {
  const std::string_view text = vuru::fuzz::as_text(data, size);
  for (const PemForm form : kForms) round_trip_key(text, form);
  // A pool of its own per input, as in the toolbox target (OpenSSL's per-thread state).
  const tb::ToolboxContext context{nullptr, std::make_shared<tb::ToolPool>(2)};
  const tb::ToolboxExecuteRequest requests[] = {
      vuru::test::toolbox::make_request("x509_decoder", "any", text),
      vuru::test::toolbox::make_request("rsa", "convert", "", "", "null", text),
  };
  for (const auto& request : requests) {
    auto response = vuru::test::toolbox::run(request, context);
    if (response) VURU_FUZZ_CHECK(vuru::core::json::to_text(*response).has_value());
  }
  return 0;
}
