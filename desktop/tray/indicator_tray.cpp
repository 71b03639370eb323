#include "desktop/tray/indicator_tray.hpp"

#include <dlfcn.h>

#include <array>
#include <functional>
#include <string>

namespace vuru::desktop::tray {
namespace {

// The parts of the GTK, GObject and indicator ABI used here (opaque pointers and C enums).
using Widget = void;
using MenuNew = Widget* (*)();
using MenuItemNew = Widget* (*)(const char*);
using SeparatorNew = Widget* (*)();
using MenuShellAppend = void (*)(Widget*, Widget*);
using WidgetSetSensitive = void (*)(Widget*, int);
using MenuItemSetLabel = void (*)(Widget*, const char*);
using WidgetShowAll = void (*)(Widget*);
using SignalConnectData = unsigned long (*)(void*, const char*, void (*)(), void*, void (*)(void*, void*), int);
using IdleAddFull = unsigned int (*)(int, int (*)(void*), void*, void (*)(void*));
using IndicatorNew = void* (*)(const char*, const char*, int);
using IndicatorSetStatus = void (*)(void*, int);
using IndicatorSetMenu = void (*)(void*, Widget*);
using IndicatorSetTitle = void (*)(void*, const char*);
using IndicatorSetSecondaryTarget = void (*)(void*, Widget*);

constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;
constexpr int kIdlePriorityDefault = 200;

struct Api {
  MenuNew menu_new = nullptr;
  MenuItemNew menu_item_new = nullptr;
  SeparatorNew separator_new = nullptr;
  MenuShellAppend menu_shell_append = nullptr;
  WidgetSetSensitive set_sensitive = nullptr;
  MenuItemSetLabel set_label = nullptr;
  WidgetShowAll show_all = nullptr;
  SignalConnectData signal_connect = nullptr;
  IdleAddFull idle_add = nullptr;
  IndicatorNew indicator_new = nullptr;
  IndicatorSetStatus indicator_set_status = nullptr;
  IndicatorSetMenu indicator_set_menu = nullptr;
  IndicatorSetTitle indicator_set_title = nullptr;
  IndicatorSetSecondaryTarget indicator_set_secondary = nullptr;
};

template <class F>
bool resolve(void* handle, const char* name, F& out) {
  out = reinterpret_cast<F>(::dlsym(handle, name));
  return out != nullptr;
}

core::Result<Api, std::string> load_api() {
  void* indicator = ::dlopen("libayatana-appindicator3.so.1", RTLD_NOW | RTLD_GLOBAL);
  if (indicator == nullptr) {
    const char* why = ::dlerror();
    return std::string("无法加载托盘库：") + (why != nullptr ? why : "unknown");
  }
  Api api;
  // GTK and GObject are part of the running program (the window uses them).
  const bool ok = resolve(RTLD_DEFAULT, "gtk_menu_new", api.menu_new) &&
                  resolve(RTLD_DEFAULT, "gtk_menu_item_new_with_label", api.menu_item_new) &&
                  resolve(RTLD_DEFAULT, "gtk_separator_menu_item_new", api.separator_new) &&
                  resolve(RTLD_DEFAULT, "gtk_menu_shell_append", api.menu_shell_append) &&
                  resolve(RTLD_DEFAULT, "gtk_widget_set_sensitive", api.set_sensitive) &&
                  resolve(RTLD_DEFAULT, "gtk_menu_item_set_label", api.set_label) &&
                  resolve(RTLD_DEFAULT, "gtk_widget_show_all", api.show_all) &&
                  resolve(RTLD_DEFAULT, "g_signal_connect_data", api.signal_connect) &&
                  resolve(RTLD_DEFAULT, "g_idle_add_full", api.idle_add) &&
                  resolve(indicator, "app_indicator_new", api.indicator_new) &&
                  resolve(indicator, "app_indicator_set_status", api.indicator_set_status) &&
                  resolve(indicator, "app_indicator_set_menu", api.indicator_set_menu) &&
                  resolve(indicator, "app_indicator_set_title", api.indicator_set_title) &&
                  resolve(indicator, "app_indicator_set_secondary_activate_target", api.indicator_set_secondary);
  if (!ok) return std::string("托盘库缺少所需的函数");
  return api;
}

class IndicatorTray final : public TrayIcon {
 public:
  IndicatorTray(Api api, MenuHandler on_menu) : api_{api}, on_menu_{std::move(on_menu)} {}

  core::Result<void, std::string> create() {
    menu_ = api_.menu_new();
    if (menu_ == nullptr) return std::string("无法创建托盘菜单");
    for (const auto& spec : kTrayItems) {
      Widget* item = api_.menu_item_new(std::string(spec.label).c_str());
      if (item == nullptr) return std::string("无法创建托盘菜单项：") + std::string(spec.id);
      api_.set_sensitive(item, spec.enabled ? 1 : 0);
      auto* target = &activations_[static_cast<std::size_t>(spec.item)];
      *target = Activation{this, spec.id};
      api_.signal_connect(item, "activate", reinterpret_cast<void (*)()>(&IndicatorTray::on_activate), target, nullptr, 0);
      api_.menu_shell_append(menu_, item);
      items_[static_cast<std::size_t>(spec.item)] = item;
      if (separator_after(spec.item)) {
        Widget* separator = api_.separator_new();
        if (separator == nullptr) return std::string("无法创建托盘菜单分隔线");
        api_.menu_shell_append(menu_, separator);
      }
    }
    api_.show_all(menu_);
    // No icon is configured: the indicator shows the desktop's default picture for this name.
    indicator_ = api_.indicator_new(std::string(kTrayId).c_str(), "vexlin-vuru", kCategoryApplicationStatus);
    if (indicator_ == nullptr) return std::string("无法创建托盘图标");
    api_.indicator_set_menu(indicator_, menu_);
    api_.indicator_set_secondary(indicator_, items_[static_cast<std::size_t>(TrayItem::show)]);
    api_.indicator_set_status(indicator_, kStatusActive);
    return {};
  }

  void set_label(TrayItem item, std::string_view label) override {
    on_gtk([this, item, text = std::string(label)] { api_.set_label(items_[static_cast<std::size_t>(item)], text.c_str()); });
  }

  void set_enabled(TrayItem item, bool enabled) override {
    on_gtk([this, item, enabled] { api_.set_sensitive(items_[static_cast<std::size_t>(item)], enabled ? 1 : 0); });
  }

 private:
  struct Activation {
    IndicatorTray* tray = nullptr;
    std::string_view id;
  };

  static void on_activate(void*, void* data) {
    auto* activation = static_cast<Activation*>(data);
    activation->tray->on_menu_(activation->id);
  }

  // Widgets are touched on the GTK thread only; queued in order, so updates apply in order.
  void on_gtk(std::function<void()> fn) {
    api_.idle_add(
        kIdlePriorityDefault,
        [](void* data) -> int {
          (*static_cast<std::function<void()>*>(data))();
          return 0;
        },
        new std::function<void()>(std::move(fn)), [](void* data) { delete static_cast<std::function<void()>*>(data); });
  }

  Api api_;
  MenuHandler on_menu_;
  Widget* menu_ = nullptr;
  void* indicator_ = nullptr;
  std::array<Widget*, kTrayItems.size()> items_{};
  std::array<Activation, kTrayItems.size()> activations_{};
};

class IndicatorTrayFactory final : public TrayFactory {
 public:
  core::Result<std::unique_ptr<TrayIcon>, std::string> create(MenuHandler on_menu) override {
    auto api = load_api();
    if (!api) return std::move(api).error();
    // The tray lives as long as the process; GTK keeps pointers into it.
    auto tray = std::make_unique<IndicatorTray>(*api, std::move(on_menu));
    if (auto created = tray->create(); !created) return std::move(created).error();
    return std::unique_ptr<TrayIcon>(std::move(tray));
  }
};

}  // namespace

std::unique_ptr<TrayFactory> make_indicator_tray_factory() { return std::make_unique<IndicatorTrayFactory>(); }

}  // namespace vuru::desktop::tray
