// The URL codec (percent-coding, whole-URL normalisation) and the URL parser.

#include <algorithm>

#include "core/common/text.hpp"
#include "core/toolbox/tool_support.hpp"
#include "core/toolbox/tools.hpp"
#include "core/net/whatwg_url.hpp"

namespace vuru::core::toolbox {
namespace whatwg = core::net::whatwg;
namespace {

using detail::fail;

}  // namespace

// Percent-codes, decodes or normalises URL text, and takes a URL apart into its components.
// url_codec chooses its work by the operation and refuses an unknown one. parse_url first settles
// the query, which lines in the request's secondary text may replace, and only then derives the
// parameter lists, the data and the serialised output, so that all of them show the same query.
// Neither function keeps state between calls.
CoreResult<ToolOutput> url_codec(std::string_view operation, const ToolboxExecuteRequest& request) {
  std::string output;
  // The input is not trimmed here, unlike in the other operations: blanks around a value are part
  // of it and get encoded.
  if (operation == "encode" || operation == "parameter") {
    output = percent_encode_non_alphanumerics(request.input);
  } else if (operation == "decode") {
    output = percent_decode(detail::trim(request.input));
    // Escapes can spell any bytes: "%FF" decodes to a byte that never occurs in UTF-8.
    if (!is_valid_utf8(output)) return fail("URL 编码内容不是有效 UTF-8");
  } else if (operation == "full_url") {
    const auto url = whatwg::WhatwgUrl::parse(detail::trim(request.input));
    if (!url) return fail("完整 URL 格式不正确");
    output = url->serialize();
  } else {
    return fail("URL 编解码操作无效");
  }
  boost::json::object data;
  data["operation"] = operation;
  return detail::make_output(std::move(output), std::move(data));
}

CoreResult<ToolOutput> parse_url(const ToolboxExecuteRequest& request) {
  auto url = whatwg::WhatwgUrl::parse(detail::trim(request.input));
  if (!url) return fail("URL 格式不正确");
  // Lines such as "a=1" and "b=x y" replace the whole query, here with "a=1&b=x+y". Blank
  // secondary text leaves the URL's own query alone.
  if (const std::string_view lines = detail::trim(request.secondary); !lines.empty()) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (auto line : detail::split_lines(lines)) {
      const std::string_view trimmed = detail::trim(line);
      if (trimmed.empty()) continue;
      const std::size_t eq = trimmed.find('=');
      // Only the first "=" splits, so "a=b=c" has the value "b=c". Without one, eq is npos: the
      // whole line becomes the name and the value is empty.
      pairs.emplace_back(detail::trim(trimmed.substr(0, eq)),
                         eq == std::string_view::npos ? std::string_view() : detail::trim(trimmed.substr(eq + 1)));
    }
    url->query = whatwg::serialize_form_urlencoded(pairs);
  }

  const auto pairs = whatwg::parse_form_urlencoded(url->query.value_or(""));
  boost::json::array parameters;
  for (const auto& [name, value] : pairs) {
    boost::json::object parameter;
    parameter["name"] = name;
    parameter["value"] = value;
    parameters.push_back(std::move(parameter));
  }
  // Sorted by name, stably; of equal names the last one stays.
  auto ordered = pairs;
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  boost::json::object query_json;
  // For "b=2&a=1&b=3" this leaves {"a":"1","b":"3"}, while parameters keeps all three pairs in
  // query order.
  for (const auto& [name, value] : ordered) query_json.insert_or_assign(name, value);

  boost::json::object data;
  data["scheme"] = url->scheme;
  data["host"] = url->host ? boost::json::value(*url->host) : boost::json::value(nullptr);
  // Without an explicit port the scheme's default is reported, 443 for https. The URL itself is
  // not changed, so the serialised output does not gain a port.
  const auto port = url->port ? url->port : whatwg::default_port(url->scheme);
  data["port"] = port ? boost::json::value(*port) : boost::json::value(nullptr);
  data["path"] = url->serialized_path();
  data["fragment"] = url->fragment ? boost::json::value(*url->fragment) : boost::json::value(nullptr);
  data["query"] = url->query ? boost::json::value(*url->query) : boost::json::value(nullptr);
  data["parameters"] = std::move(parameters);
  data["query_json"] = std::move(query_json);
  return detail::make_output(url->serialize(), std::move(data));
}

}  // namespace vuru::core::toolbox
