/*
 * Loads libnotify at run time and turns each show into the creation, display and release of one
 * notification object. The constructor does the loading, symbol lookup and initialisation once;
 * whatever step fails leaves its text in load_error_. show returns that text before it touches a
 * function pointer, so the pointers are used only after all five were found and notify_init
 * succeeded.
 */
#include "desktop/notifications/libnotify_notifier.hpp"

#include <dlfcn.h>

#include <mutex>
#include <string>
#include <utility>

#include "desktop/app/app_config.hpp"

namespace vuru::desktop::notifications {
namespace {

// The parts of the GLib and libnotify ABI used here.
struct GErrorAbi {
  // Order and types follow GLib's GError, because the library hands back a pointer to its own
  // struct and message is read through this layout.
  unsigned int domain;
  int code;
  char* message;
};
using NotifyInit = int (*)(const char*);
using NotificationNew = void* (*)(const char*, const char*, const char*);
using NotificationShow = int (*)(void*, GErrorAbi**);
using ObjectUnref = void (*)(void*);
using ErrorFree = void (*)(GErrorAbi*);

class LibnotifyNotifier final : public Notifier {
 public:
  explicit LibnotifyNotifier(std::string icon) : icon_{std::move(icon)} {
    handle_ = ::dlopen("libnotify.so.4", RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      const char* why = ::dlerror();
      load_error_ = std::string("无法加载 libnotify：") + (why != nullptr ? why : "unknown");
      return;
    }
    init_ = reinterpret_cast<NotifyInit>(::dlsym(handle_, "notify_init"));
    new_ = reinterpret_cast<NotificationNew>(::dlsym(handle_, "notify_notification_new"));
    show_ = reinterpret_cast<NotificationShow>(::dlsym(handle_, "notify_notification_show"));
    // dlsym on a handle also searches the library's dependencies, so the GObject and GLib
    // functions are found without opening those libraries.
    unref_ = reinterpret_cast<ObjectUnref>(::dlsym(handle_, "g_object_unref"));
    error_free_ = reinterpret_cast<ErrorFree>(::dlsym(handle_, "g_error_free"));
    if (init_ == nullptr || new_ == nullptr || show_ == nullptr || unref_ == nullptr || error_free_ == nullptr) {
      load_error_ = "libnotify 缺少所需的函数";
      return;
    }
    if (init_(std::string(config::kProductName).c_str()) == 0) load_error_ = "libnotify 初始化失败";
  }

  core::Result<void, std::string> show(std::string_view title, std::string_view body) override {
    if (!load_error_.empty()) return load_error_;
    // libnotify's calls are made one at a time; the D-Bus call itself may take a moment.
    std::lock_guard lock{mutex_};
    // The temporary strings live until the end of this full expression, so their pointers stay
    // valid for the call. A null icon means none.
    void* notification =
        new_(std::string(title).c_str(), std::string(body).c_str(), icon_.empty() ? nullptr : icon_.c_str());
    if (notification == nullptr) return std::string("无法创建系统通知");
    GErrorAbi* error = nullptr;
    const bool shown = show_(notification, &error) != 0;
    // The reference from new_ is given up whether or not showing worked; the error is a separate
    // allocation and outlives it.
    unref_(notification);
    if (shown) return {};
    // The message is copied before error_free_ releases it.
    std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    if (error != nullptr) error_free_(error);
    return text;
  }

 private:
  const std::string icon_;
  void* handle_ = nullptr;  // kept loaded for the life of the process
  // Written only in the constructor, so show reads it without the mutex. Empty means ready.
  std::string load_error_;
  NotifyInit init_ = nullptr;
  NotificationNew new_ = nullptr;
  NotificationShow show_ = nullptr;
  ObjectUnref unref_ = nullptr;
  ErrorFree error_free_ = nullptr;
  std::mutex mutex_;
};

}  // namespace

std::shared_ptr<Notifier> make_libnotify_notifier(std::string icon) {
  return std::make_shared<LibnotifyNotifier>(std::move(icon));
}

}  // namespace vuru::desktop::notifications
