#pragma once
// Helpers of the document exchange tests: fixture files, a scratch folder, error codes.

#include <boost/json/value.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "core/common/uuid.hpp"
#include "core/error/core_error.hpp"
#include "core/json/json.hpp"
#include "core/json/writer.hpp"

namespace vuru::core::document_exchange::testing {

inline const Uuid kTestProject = Uuid::parse("0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b").value();

inline std::filesystem::path fixture_path(std::string_view name) {
  return std::filesystem::path(VURU_DOCUMENT_FIXTURES) / std::string(name);
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline boost::json::value parse(std::string_view text) { return json::parse_value(text).value(); }

// `piece` written `times` times.
inline std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The compact JSON text of a value, members in their order.
inline std::string compact_json(const boost::json::value& value) {
  std::string out;
  json::Writer writer(out);
  writer.any(value);
  return out;
}

// "CODE: message" of an ApiDocument error, "<ok>" for success, "<io>" for an I/O error.
template <class T>
std::string code_of(const CoreResult<T>& result) {
  if (result) return "<ok>";
  if (const auto* doc = result.error().template get_if<errors::ApiDocument>()) return doc->code;
  if (result.error().template get_if<errors::Io>() != nullptr) return "<io>";
  return "<other>";
}

template <class T>
std::string message_of(const CoreResult<T>& result) {
  if (result) return "";
  if (const auto* doc = result.error().template get_if<errors::ApiDocument>()) return doc->message;
  return result.error().display();
}

// A fresh scratch folder under the system temporary folder, removed with the object.
class ScratchDir {
 public:
  ScratchDir() {
    path_ = std::filesystem::temp_directory_path() / ("vuru-docx-" + Uuid::v4().value().to_string());
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const noexcept { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / std::string(name); }

 private:
  std::filesystem::path path_;
};

inline bool is_v7_id(std::string_view text) {
  auto parsed = Uuid::parse(text);
  return text.size() == 36 && parsed && (parsed->bytes()[6] >> 4) == 7 && parsed->to_string() == text;
}

}  // namespace vuru::core::document_exchange::testing
