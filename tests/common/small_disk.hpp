#pragma once
// A real full disk for tests: a 256 KiB tmpfs mounted on a fresh temporary folder, filled to the
// last byte on request. Mounting needs the right to mount (root); without it `mounted()` is false
// and the caller skips.

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/common/uuid.hpp"

namespace vuru::test {

class SmallDisk {
 public:
  SmallDisk() : path_(std::filesystem::temp_directory_path() / ("vuru-smalldisk-" + core::Uuid::v4().value().to_string())) {
    std::filesystem::create_directories(path_);
    if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=256k,mode=0700") == 0) {
      mounted_ = true;
    } else {
      why_ = std::strerror(errno);
      std::filesystem::remove(path_);
    }
  }
  ~SmallDisk() {
    if (!mounted_) return;
    ::umount2(path_.c_str(), MNT_DETACH);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const noexcept { return mounted_; }
  const std::string& why_not_mounted() const noexcept { return why_; }
  const std::filesystem::path& path() const noexcept { return path_; }

  // Fills every free byte with one file; make_room() removes it.
  void fill() const {
    std::ofstream filler(path_ / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    for (int i = 0; i < 1024 && filler.write(block.data(), static_cast<std::streamsize>(block.size())); ++i) {
      filler.flush();
    }
  }
  void make_room() const { std::filesystem::remove(path_ / "filler"); }

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace vuru::test
