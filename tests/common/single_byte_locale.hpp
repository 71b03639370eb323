#pragma once
// A process locale with a single-byte character set, as a desktop session may set through
// setlocale(LC_ALL, ""): compiled with localedef into a fresh temporary folder and put in place for
// the object's life, the "C" locale and LOCPATH restored afterwards. Without localedef or the
// locale's sources `active()` is false and the caller skips.

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "core/common/uuid.hpp"

namespace vuru::test {

class SingleByteLocale {
 public:
  // `source` and `charmap` as localedef takes them: "tr_TR" and "ISO-8859-9".
  SingleByteLocale(const std::string& source, const std::string& charmap)
      : folder_(std::filesystem::temp_directory_path() / ("vuru-locale-" + core::Uuid::v4().value().to_string())) {
    std::filesystem::create_directories(folder_);
    const std::string name = source + "." + charmap;
    const std::string command = "localedef --no-archive -i " + source + " -f " + charmap + " " +
                                (folder_ / name).string() + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return;
    if (const char* path = std::getenv("LOCPATH")) old_locpath_ = path;
    ::setenv("LOCPATH", folder_.c_str(), 1);
    is_active_ = std::setlocale(LC_ALL, name.c_str()) != nullptr;
  }
  ~SingleByteLocale() {
    std::setlocale(LC_ALL, "C");
    if (old_locpath_) {
      ::setenv("LOCPATH", old_locpath_->c_str(), 1);
    } else {
      ::unsetenv("LOCPATH");
    }
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  SingleByteLocale(const SingleByteLocale&) = delete;
  SingleByteLocale& operator=(const SingleByteLocale&) = delete;

  bool active() const noexcept { return is_active_; }

 private:
  std::filesystem::path folder_;
  std::optional<std::string> old_locpath_;
  bool is_active_ = false;
};

}  // namespace vuru::test
