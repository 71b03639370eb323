# The web front end: npm builds it (scripts/frontend), vuru_asset_gen turns the build output into
# the embedded asset table (brotli streams and script hashes), and the generated source makes the
# library vuru_embedded_assets (desktop/CMakeLists.txt). Sets VURU_EMBEDDED_ASSETS_CPP.
#
# Both steps run only when their inputs changed: the npm step leaves a stamp, and the generator
# leaves its output untouched when the table comes out the same, so nothing is recompiled then.
#
# VURU_FRONTEND_DEV_SERVER builds a development client: its window loads the page from the Vite
# server on http://localhost:1420 and its security policy admits that server. Release builds never do.
option(VURU_FRONTEND_DEV_SERVER "Load the page from the front-end development server" OFF)

find_program(VURU_NPM npm REQUIRED)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

set(VURU_FRONTEND_DIR ${PROJECT_SOURCE_DIR}/frontend)
set(VURU_FRONTEND_DIST ${PROJECT_BINARY_DIR}/frontend/dist)
set(VURU_FRONTEND_STAMP ${PROJECT_BINARY_DIR}/frontend/dist.stamp)
set(VURU_EMBEDDED_ASSETS_CPP ${PROJECT_BINARY_DIR}/generated/desktop/embedded_assets.cpp)

file(GLOB_RECURSE vuru_frontend_inputs CONFIGURE_DEPENDS
  ${VURU_FRONTEND_DIR}/src/* ${VURU_FRONTEND_DIR}/public/*)
list(APPEND vuru_frontend_inputs
  ${VURU_FRONTEND_DIR}/index.html ${VURU_FRONTEND_DIR}/package.json ${VURU_FRONTEND_DIR}/package-lock.json
  ${VURU_FRONTEND_DIR}/vite.config.ts ${VURU_FRONTEND_DIR}/ascii_scripts.ts ${VURU_FRONTEND_DIR}/tsconfig.json
  ${PROJECT_SOURCE_DIR}/scripts/frontend)

add_custom_command(
  OUTPUT ${VURU_FRONTEND_STAMP}
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/frontend build --out-dir ${VURU_FRONTEND_DIST}
  COMMAND ${CMAKE_COMMAND} -E touch ${VURU_FRONTEND_STAMP}
  DEPENDS ${vuru_frontend_inputs}
  COMMENT "Building the front end"
  VERBATIM)

add_executable(vuru_asset_gen ${PROJECT_SOURCE_DIR}/desktop/tools/asset_gen.cpp)
target_link_libraries(vuru_asset_gen PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)
# It folds case with core/common/ascii.hpp, which is header-only.
target_include_directories(vuru_asset_gen PRIVATE ${PROJECT_SOURCE_DIR})
vuru_warnings(vuru_asset_gen)

add_custom_command(
  OUTPUT ${VURU_EMBEDDED_ASSETS_CPP}
  COMMAND vuru_asset_gen ${VURU_FRONTEND_DIST} ${VURU_EMBEDDED_ASSETS_CPP}
  DEPENDS vuru_asset_gen ${VURU_FRONTEND_STAMP}
  COMMENT "Embedding the front end"
  VERBATIM)
