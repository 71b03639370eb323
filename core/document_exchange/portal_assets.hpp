#pragma once
// The portal page's script and stylesheet (core/document_exchange/portal), compiled in.

#include <string_view>

namespace vuru::core::document_exchange {

std::string_view portal_page_script() noexcept;
std::string_view portal_page_stylesheet() noexcept;

}  // namespace vuru::core::document_exchange
