# Deployment values of the service the client talks to. They are fixed when the program is built:
# the shipped program has no run-time override. A development or test build can point the whole
# client at a loopback fake service, e.g.
#   -DVURU_API_ORIGIN=http://127.0.0.1:18080 -DVURU_GRPC_ENDPOINT=http://127.0.0.1:18081 ...
set(VURU_PLATFORM_PUBLIC_SUFFIX "vuru.vexlin.net" CACHE STRING "DNS suffix of the service and project hosts")
set(VURU_WEBSITE_DOMAIN "vexlin.cn" CACHE STRING "The vendor's website domain")
set(VURU_DOWNLOAD_HOST "download.vexlin.cn" CACHE STRING "Host of the update manifest and downloads")
set(VURU_API_ORIGIN "https://api.${VURU_PLATFORM_PUBLIC_SUFFIX}" CACHE STRING "REST API origin")
set(VURU_GRPC_ENDPOINT "https://grpc.${VURU_PLATFORM_PUBLIC_SUFFIX}" CACHE STRING "gRPC endpoint")
set(VURU_GRPC_AUTHORITY "grpc.${VURU_PLATFORM_PUBLIC_SUFFIX}" CACHE STRING "gRPC authority host")
set(VURU_WEBHOOK_ORIGIN "https://hooks.${VURU_PLATFORM_PUBLIC_SUFFIX}" CACHE STRING "Webhook ingestion origin")
set(VURU_REALTIME_URL "wss://wss.${VURU_PLATFORM_PUBLIC_SUFFIX}/v1/connect" CACHE STRING "Realtime WebSocket URL")
set(VURU_UPDATER_ENDPOINT "https://${VURU_DOWNLOAD_HOST}/vuru/latest.json" CACHE STRING "Update manifest URL")
# Base64 of the minisign public key file (both lines) that release packages are signed with.
# Empty: the program has no usable updater and update checks fail with their initialisation error.
set(VURU_UPDATER_PUBLIC_KEY "" CACHE STRING "Release signing key (Base64 of the minisign .pub file)")
set(VURU_DOWNLOAD_ROOT "https://${VURU_DOWNLOAD_HOST}/vuru" CACHE STRING "Release download base")
set(VURU_VENDOR_NAME "成都维克斯林网络科技有限公司" CACHE STRING "Vendor's legal name")
set(VURU_ICP_NUMBER "蜀ICP备2025000000号-1" CACHE STRING "Website registration number")
set(VURU_BEIAN_URL "https://beian.miit.gov.cn/" CACHE STRING "Registration authority home page")
# Hosts the service's avatar upload authorizations may name (object storage), a CMake list; each is
# matched exactly against the upload address's host.
set(VURU_AVATAR_UPLOAD_HOSTS "objects.${VURU_PLATFORM_PUBLIC_SUFFIX}" CACHE STRING "Avatar upload hosts")
string(REPLACE ";" "," VURU_AVATAR_UPLOAD_HOSTS_TEXT "${VURU_AVATAR_UPLOAD_HOSTS}")


# Digests of the service contracts this client is built against (display and diagnostics only).
set(VURU_OPENAPI_SHA256 "5d1c0b7e3f4a9d2b6c8e1f0a7b3d5c9e2f4a6b8d0c1e3f5a7b9d2c4e6f8a0b1c" CACHE STRING "")
set(VURU_REALTIME_ASYNCAPI_SHA256 "8b2e4d6f0a1c3e5b7d9f2a4c6e8b0d1f3a5c7e9b2d4f6a8c0e1b3d5f7a9c2e4d" CACHE STRING "")
set(VURU_REALTIME_EVENT_CATALOG_SHA256 "c3a5e7b9d1f2a4c6e8b0d2f4a6c8e0b1d3f5a7c9e2b4d6f8a0c1e3b5d7f9a2c4" CACHE STRING "")
file(GLOB vuru_agent_protos ${PROJECT_SOURCE_DIR}/protocol/*.proto)
if(vuru_agent_protos)
  set(vuru_proto_text "")
  list(SORT vuru_agent_protos)
  foreach(p ${vuru_agent_protos})
    file(READ ${p} t)
    string(APPEND vuru_proto_text "${t}")
  endforeach()
  string(SHA256 VURU_AGENT_PROTO_SHA256 "${vuru_proto_text}")
else()
  string(SHA256 VURU_AGENT_PROTO_SHA256 "")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${vuru_agent_protos})


# Derived names.
set(VURU_API_HOST "api.${VURU_PLATFORM_PUBLIC_SUFFIX}")
set(VURU_GRPC_HOST "grpc.${VURU_PLATFORM_PUBLIC_SUFFIX}")
set(VURU_HOOKS_HOST "hooks.${VURU_PLATFORM_PUBLIC_SUFFIX}")
set(VURU_WSS_HOST "wss.${VURU_PLATFORM_PUBLIC_SUFFIX}")
set(VURU_PUBLIC_URL_TEMPLATE "https://{namespace}-{project}.${VURU_PLATFORM_PUBLIC_SUFFIX}")
set(VURU_WEBSITE "https://www.${VURU_WEBSITE_DOMAIN}")

configure_file(${PROJECT_SOURCE_DIR}/core/api/deployment.hpp.in
               ${PROJECT_BINARY_DIR}/generated/vuru/deployment.hpp @ONLY)
