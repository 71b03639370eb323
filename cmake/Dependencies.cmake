# Third-party packages, all from Debian 12. Imported targets keep their headers out of our warnings.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3.0 REQUIRED)
find_package(Boost 1.81 CONFIG REQUIRED COMPONENTS json url)
find_package(spdlog CONFIG REQUIRED)
find_package(fmt CONFIG REQUIRED)
find_package(CURL REQUIRED)
find_package(Protobuf REQUIRED)
find_package(gRPC CONFIG REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
# Toolbox: date/tz over the system tzdata, RE2, GMP for the decimal arithmetic, ICU for IDNA and
# Unicode character classes.
find_package(date CONFIG REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(GMP REQUIRED IMPORTED_TARGET gmp)
pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET icu-uc)
# Toolbox crypto, media and generator tools: QR encoding (libqrencode) and decoding (ZXing), the
# image decoders (stb for uncompressed BMP, libwebp with its demuxer for animated WebP), PCRE2 for the tokenizer's pre-split pattern.
find_package(ZXing CONFIG REQUIRED)
find_package(yaml-cpp CONFIG REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(GIF REQUIRED)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp libwebpdemux)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
