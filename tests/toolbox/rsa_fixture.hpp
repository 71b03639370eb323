#pragma once
// One fixed 1024-bit RSA key in its four PEM forms, a self-signed certificate over it, and
// signatures made with `openssl dgst -sha256 -sign` (RSASSA-PKCS1-v1_5, RFC 8017 section 8.2).

#include <string_view>

namespace vuru::test::toolbox::rsa_fixture {

inline constexpr std::string_view kPkcs8 = R"pem(-----BEGIN PRIVATE KEY-----
MIICdgIBADANBgkqhkiG9w0BAQEFAASCAmAwggJcAgEAAoGBALc4HoC9lvx8nFV8
FFDLR2Rx+mBSW7ifQA568rWugk7QcbhreHe2pOvpox7erIyXTgPI/5pgB6b2dJt1
tFHqj6eQ9meGpqIA0DV2I9N3kIcue4BAWa2ZqN/YMesdDbksr6VUziIVPLjCovW+
TomY+m9d0WBHR78Mi+rV681V6EAtAgMBAAECgYBwstxQZE4TULL5AjGc4O0xI8rW
pNI2Zf6I6aeRiZ4tzJmmzrRzLq2TT0s/GckZUZhzS5et5ZPPZ5miZmxcVuO1K+5o
Pz9WPHSaw5qxu040qd6+Qhzidqp6x2ZUHfE6rHqhBSEYLFvUc9uxv7xgC0qK7CK/
z0FqacsygdyYwyceAQJBAORlBv9z6xsTj/sdDjecoE8lYimOMMrROnOWZHeccnzc
PBJ/4SP9hg1GBWwtKo/koUQE7eurGNDOIhcadqKaGf0CQQDNXUbWGVQcYjiBV528
uiNhEUcVDC6zOXwg4Q3O0EZyhdmJat+RWtSFMz58aTWH7PhgvEQdHZQgeZQHoAra
Hr3xAkBxlfDaAHtPVvZHK5cTfziWw//CrO2FIHMSYxwKBGtHv3u8s45ziLUvSsCN
oRTGxSySmGT+zHOl/K4lkUqo6Ty9AkAMa+Po90c7IEXCrQYBcFDLgjwGbeI1PPjh
FDu9kqNwMeBii3BSXmgUVnElHUf7nL25PCnyiON4w2HMxEVjxBBBAkEAx8W+0/Td
XX9NwgTAeqt79b1jL690rSdNcenq6Qs04l511PRJvgBRZPMDNXEYyWNIEwsoPkEy
HS8XyeqfoT4+cg==
-----END PRIVATE KEY-----
)pem";
inline constexpr std::string_view kPkcs1 = R"pem(-----BEGIN RSA PRIVATE KEY-----
MIICXAIBAAKBgQC3OB6AvZb8fJxVfBRQy0dkcfpgUlu4n0AOevK1roJO0HG4a3h3
tqTr6aMe3qyMl04DyP+aYAem9nSbdbRR6o+nkPZnhqaiANA1diPTd5CHLnuAQFmt
majf2DHrHQ25LK+lVM4iFTy4wqL1vk6JmPpvXdFgR0e/DIvq1evNVehALQIDAQAB
AoGAcLLcUGROE1Cy+QIxnODtMSPK1qTSNmX+iOmnkYmeLcyZps60cy6tk09LPxnJ
GVGYc0uXreWTz2eZomZsXFbjtSvuaD8/Vjx0msOasbtONKnevkIc4naqesdmVB3x
Oqx6oQUhGCxb1HPbsb+8YAtKiuwiv89BamnLMoHcmMMnHgECQQDkZQb/c+sbE4/7
HQ43nKBPJWIpjjDK0TpzlmR3nHJ83DwSf+Ej/YYNRgVsLSqP5KFEBO3rqxjQziIX
Gnaimhn9AkEAzV1G1hlUHGI4gVedvLojYRFHFQwuszl8IOENztBGcoXZiWrfkVrU
hTM+fGk1h+z4YLxEHR2UIHmUB6AK2h698QJAcZXw2gB7T1b2RyuXE384lsP/wqzt
hSBzEmMcCgRrR797vLOOc4i1L0rAjaEUxsUskphk/sxzpfyuJZFKqOk8vQJADGvj
6PdHOyBFwq0GAXBQy4I8Bm3iNTz44RQ7vZKjcDHgYotwUl5oFFZxJR1H+5y9uTwp
8ojjeMNhzMRFY8QQQQJBAMfFvtP03V1/TcIEwHqre/W9Yy+vdK0nTXHp6ukLNOJe
ddT0Sb4AUWTzAzVxGMljSBMLKD5BMh0vF8nqn6E+PnI=
-----END RSA PRIVATE KEY-----
)pem";
inline constexpr std::string_view kSpki = R"pem(-----BEGIN PUBLIC KEY-----
MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQC3OB6AvZb8fJxVfBRQy0dkcfpg
Ulu4n0AOevK1roJO0HG4a3h3tqTr6aMe3qyMl04DyP+aYAem9nSbdbRR6o+nkPZn
hqaiANA1diPTd5CHLnuAQFmtmajf2DHrHQ25LK+lVM4iFTy4wqL1vk6JmPpvXdFg
R0e/DIvq1evNVehALQIDAQAB
-----END PUBLIC KEY-----
)pem";
inline constexpr std::string_view kPkcs1Public = R"pem(-----BEGIN RSA PUBLIC KEY-----
MIGJAoGBALc4HoC9lvx8nFV8FFDLR2Rx+mBSW7ifQA568rWugk7QcbhreHe2pOvp
ox7erIyXTgPI/5pgB6b2dJt1tFHqj6eQ9meGpqIA0DV2I9N3kIcue4BAWa2ZqN/Y
MesdDbksr6VUziIVPLjCovW+TomY+m9d0WBHR78Mi+rV681V6EAtAgMBAAE=
-----END RSA PUBLIC KEY-----
)pem";
// CN=wx.example, O=Test Org, self-signed with the key above.
inline constexpr std::string_view kCertificate = R"pem(-----BEGIN CERTIFICATE-----
MIICLDCCAZWgAwIBAgIUUTndINo59ZJ3cqaGXfPT1/lbCQEwDQYJKoZIhvcNAQEL
BQAwKDETMBEGA1UEAwwKd3guZXhhbXBsZTERMA8GA1UECgwIVGVzdCBPcmcwHhcN
MjYxMjE1MDc0OTI2WhcNMzYxMjEyMDc0OTI2WjAoMRMwEQYDVQQDDAp3eC5leGFt
cGxlMREwDwYDVQQKDAhUZXN0IE9yZzCBnzANBgkqhkiG9w0BAQEFAAOBjQAwgYkC
gYEAtzgegL2W/HycVXwUUMtHZHH6YFJbuJ9ADnryta6CTtBxuGt4d7ak6+mjHt6s
jJdOA8j/mmAHpvZ0m3W0UeqPp5D2Z4amogDQNXYj03eQhy57gEBZrZmo39gx6x0N
uSyvpVTOIhU8uMKi9b5OiZj6b13RYEdHvwyL6tXrzVXoQC0CAwEAAaNTMFEwHQYD
VR0OBBYEFANcMvxpFlFUwvsaS1LX3Hh9GlgrMB8GA1UdIwQYMBaAFANcMvxpFlFU
wvsaS1LX3Hh9GlgrMA8GA1UdEwEB/wQFMAMBAf8wDQYJKoZIhvcNAQELBQADgYEA
touMcUaejke64fsuw8S8iaHSsWyZoyCCkRkBh7PSl4alhT9FQVI06VC3d2UjkRZF
tQlxsrBjby6JtdqvOiCI5bB9CQ/Du1RiPKuF8bPQ83Dg9j/O81huYJOaNMuqgYHG
Zx7stBrsFojaXzbrqpngyqcvH6kJdo8ckGkst36/0vY=
-----END CERTIFICATE-----
)pem";

// The modulus as JWK "n" (URL-safe Base64 without padding).
inline constexpr std::string_view kModulusJwk =
    "tzgegL2W_HycVXwUUMtHZHH6YFJbuJ9ADnryta6CTtBxuGt4d7ak6-mjHt6sjJdOA8j_mmAHpvZ0m3W0UeqPp5D2Z4amogDQNXYj03eQhy57gEBZrZmo39gx6x0NuSyvpVTOIhU8uMKi9b5OiZj6b13RYEdHvwyL6tXrzVXoQC0";

// openssl's signatures of "hello rsa", of the empty message, and of the canonical string
// "1700000000\nnonce-1\n{\"id\":1}\n".
inline constexpr std::string_view kSignatureOfHello =
    "DWTOKyQiSB7O50rH5IKkY+TVGiF13vl+NKqabWBSTG47fVps42Fbnk/lemk060fleCvH+xa9ul+xGC/YQ9lAncpV8M7thOdthqPetaZCCIXDd6afCyJHvqpKk7NVRnu58GSDLFbEVwpN8z7PfyixA2iPc+4Z2GcOVZT3y3pao50=";
inline constexpr std::string_view kSignatureOfEmpty =
    "EiPUSbOX6vCJT0tFFQDt0txqE3GDWqRULgZu7p5fzDnydDOu7a/hTWaDp5X8YSWw/yTX5M7/85vbVDucasxtaQlyws2lY31qmV3C3/DuCrzFP1v+9DvmGWobC78IWm2T+LLq/9HirjvJrvqsZxl4CC5237G0R3EaAV8938VaQTQ=";
inline constexpr std::string_view kSignatureOfWechatPayExample =
    "aBRBUubfMKcezxgSwDGJ0T5v/k3qNze/gt9jFr3W1d0SxyjpWEm5UJwfcbzVZZg3Uuu7TCf90o1s915BaRMCnyUQfErBNGDML26VM5c6RwZLBzgHsOkGehMZ175S/6qKWVbqecCwnJjk9LfDuIdNDebFblpdVNEyCeSpn0u2gUc=";

}  // namespace vuru::test::toolbox::rsa_fixture
