#pragma once
// A document workspace as one Markdown text: the title, the operations under their groups with
// a table per parameter list and the request and response schemas, then the shared schemas.
// Never fails: missing or mistyped members fall back to fixed texts or are left out.

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

namespace vuru::core::document_exchange {

std::string render_markdown(const boost::json::value& workspace);
// `fields` / `schema` are the looked-up members (null when absent).
void write_markdown_field_table(std::string& out, std::string_view title, const boost::json::value* fields);
// `record`: the operation's record of its numbers' digits (number_texts.hpp), or null; `base`: the
// schema's pointer within the operation.
void write_markdown_schema_block(std::string& out, std::string_view title, const boost::json::value* schema,
                                 const boost::json::object* record = nullptr, std::string_view base = {});

}  // namespace vuru::core::document_exchange
