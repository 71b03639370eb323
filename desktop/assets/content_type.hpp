#pragma once
// The content type of a served asset: from the bytes' file signature, else from the extension.

#include <string_view>

namespace vuru::desktop::assets {

// The signature decides, except for paths ending in ".svg"; when it tells nothing or only
// "text/plain", the last dot-separated piece of `path` decides ("text/html" when it is unknown).
std::string_view content_type_for(std::string_view path, std::string_view bytes);

}  // namespace vuru::desktop::assets
