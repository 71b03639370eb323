# Compiles the public Web PKI root set (the Mozilla root program's certificates, as Debian's
# ca-certificates package ships them) into the program, so the gRPC channel does not depend on the
# machine's certificate store.
set(VURU_WEB_PKI_ROOT_DIR "/usr/share/ca-certificates/mozilla" CACHE PATH "Folder of the Mozilla root certificates")
file(GLOB vuru_roots ${VURU_WEB_PKI_ROOT_DIR}/*.crt)
if(NOT vuru_roots)
  message(FATAL_ERROR "No root certificates in ${VURU_WEB_PKI_ROOT_DIR}; install ca-certificates")
endif()
list(SORT vuru_roots)
set(vuru_root_text "")
foreach(cert ${vuru_roots})
  file(READ ${cert} pem)
  string(APPEND vuru_root_text "${pem}")
  if(NOT pem MATCHES "\n$")
    string(APPEND vuru_root_text "\n")
  endif()
endforeach()
set(vuru_root_source ${PROJECT_BINARY_DIR}/generated/web_pki_roots.cpp)
file(WRITE ${vuru_root_source}.tmp
  "// Generated from ${VURU_WEB_PKI_ROOT_DIR} at configure time.\n"
  "#include \"core/api/web_pki_roots.hpp\"\n"
  "namespace vuru::core::api {\n"
  "std::string_view web_pki_roots_pem() {\n"
  "  static constexpr const char kRoots[] = R\"PEMROOTS(${vuru_root_text})PEMROOTS\";\n"
  "  return {kRoots, sizeof kRoots - 1};\n"
  "}\n"
  "}  // namespace vuru::core::api\n")
configure_file(${vuru_root_source}.tmp ${vuru_root_source} COPYONLY)
