#include "desktop/tray/indicator_tray.hpp"

#include <dlfcn.h>

#include <array>
#include <functional>
#include <string>

#include "desktop/app/program_icon.hpp"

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
using GetType = std::size_t (*)();
using TypeClassRef = void* (*)(std::size_t);
using ObjectSetData = void (*)(void*, const char*, void*);
using ObjectGetData = void* (*)(void*, const char*);
using SignalLookup = unsigned int (*)(const char*, std::size_t);
using SignalHandlersDisconnectMatched = unsigned int (*)(void*, int, unsigned int, unsigned int, void*, void*, void*);
using StatusIconSetText = void (*)(void*, const char*);
using EventGetButton = int (*)(const void*, unsigned int*);

// GTypeQuery, as g_type_query fills it.
struct TypeQuery {
  std::size_t type;
  const char* type_name;
  unsigned int class_size;
  unsigned int instance_size;
};
using TypeQueryFn = void (*)(std::size_t, TypeQuery*);
using Fallback = void* (*)(void*);

constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;
constexpr int kIdlePriorityDefault = 200;
constexpr int kSignalMatchId = 1 << 0;
constexpr int kSignalMatchData = 1 << 4;
constexpr unsigned int kMiddleButton = 2;
constexpr const char* kTrayKey = "vuru-tray";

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
  ObjectSetData set_data = nullptr;
  void* library = nullptr;  // the indicator library's handle
};

// Where no StatusNotifierItem host runs, the indicator library falls back to a GtkStatusIcon in an
// XEmbed tray. That icon opens the menu on a left click, has no tooltip, and its middle-click
// handler reads the status icon as a widget (a Gtk-CRITICAL, and the click is lost). The class's
// overridable `fallback` function is wrapped: the icon it makes gets the tooltip, and its left and
// middle clicks show the window while the right click keeps the menu. The class is process-wide,
// and so is this.
struct FallbackHooks {
  Fallback library_fallback = nullptr;
  ObjectGetData get_data = nullptr;
  SignalLookup signal_lookup = nullptr;
  SignalHandlersDisconnectMatched disconnect_matched = nullptr;
  SignalConnectData signal_connect = nullptr;
  GetType status_icon_type = nullptr;
  StatusIconSetText set_tooltip = nullptr;
  StatusIconSetText set_title = nullptr;
  EventGetButton event_button = nullptr;
};
FallbackHooks fallback_hooks;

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
  api.library = indicator;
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
                  resolve(indicator, "app_indicator_set_secondary_activate_target", api.indicator_set_secondary) &&
                  resolve(RTLD_DEFAULT, "g_object_set_data", api.set_data);
  if (!ok) return std::string("托盘库缺少所需的函数");
  return api;
}

// AppIndicatorClass: GObjectClass, eight signal slots, then `fallback` and `unfallback`, then six
// reserved slots. The layout is checked against the class size the type system reports before the
// slot is touched; on any mismatch or missing function the library's fallback stays as it is.
constexpr std::size_t kSlotsBeforeFallback = 8;
constexpr std::size_t kIndicatorClassSlots = 16;

void* wrapped_fallback(void* indicator);

void hook_fallback(void* indicator_library) {
  if (fallback_hooks.library_fallback != nullptr) return;
  GetType indicator_type = nullptr;
  GetType object_type = nullptr;
  TypeClassRef class_ref = nullptr;
  TypeQueryFn type_query = nullptr;
  FallbackHooks hooks;
  const bool ok = resolve(indicator_library, "app_indicator_get_type", indicator_type) &&
                  resolve(RTLD_DEFAULT, "g_object_get_type", object_type) &&
                  resolve(RTLD_DEFAULT, "g_type_class_ref", class_ref) &&
                  resolve(RTLD_DEFAULT, "g_type_query", type_query) &&
                  resolve(RTLD_DEFAULT, "g_object_get_data", hooks.get_data) &&
                  resolve(RTLD_DEFAULT, "g_signal_lookup", hooks.signal_lookup) &&
                  resolve(RTLD_DEFAULT, "g_signal_handlers_disconnect_matched", hooks.disconnect_matched) &&
                  resolve(RTLD_DEFAULT, "g_signal_connect_data", hooks.signal_connect) &&
                  resolve(RTLD_DEFAULT, "gtk_status_icon_get_type", hooks.status_icon_type) &&
                  resolve(RTLD_DEFAULT, "gtk_status_icon_set_tooltip_text", hooks.set_tooltip) &&
                  resolve(RTLD_DEFAULT, "gtk_status_icon_set_title", hooks.set_title) &&
                  resolve(RTLD_DEFAULT, "gdk_event_get_button", hooks.event_button);
  if (!ok) return;
  TypeQuery object_query{};
  TypeQuery indicator_query{};
  type_query(object_type(), &object_query);
  type_query(indicator_type(), &indicator_query);
  if (object_query.class_size == 0 ||
      indicator_query.class_size != object_query.class_size + kIndicatorClassSlots * sizeof(void*))
    return;
  auto* klass = static_cast<unsigned char*>(class_ref(indicator_type()));
  if (klass == nullptr) return;
  auto* slot = reinterpret_cast<Fallback*>(klass + object_query.class_size + kSlotsBeforeFallback * sizeof(void*));
  if (*slot == nullptr) return;
  hooks.library_fallback = *slot;
  fallback_hooks = hooks;
  *slot = &wrapped_fallback;
}

class IndicatorTray final : public TrayIcon {
 public:
  IndicatorTray(Api api, MenuHandler on_menu, std::optional<std::filesystem::path> icon_theme_folder)
      : api_{api}, on_menu_{std::move(on_menu)}, icon_theme_folder_{std::move(icon_theme_folder)} {}

  // What a click on the icon that shows the window does: the same as the menu's show item.
  void show_window() { on_menu_(kTrayItems[static_cast<std::size_t>(TrayItem::show)].id); }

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
    // The picture file when the program's icon theme folder is known: the indicator library (and
    // many hosts) read a bare name as a file in the working folder when one of that name is
    // there, a checkout named "vexlin-vuru" for instance, and then show no picture at all.
    const auto icon_file = icon_theme_folder_ ? program_icon_file(*icon_theme_folder_) : std::nullopt;
    const std::string icon = icon_file ? icon_file->string() : std::string(kProgramIconName);
    indicator_ = api_.indicator_new(std::string(kTrayId).c_str(), icon.c_str(), kCategoryApplicationStatus);
    if (indicator_ == nullptr) return std::string("无法创建托盘图标");
    api_.set_data(indicator_, kTrayKey, this);
    // The item's title (a host without tooltips shows it instead); without it the host shows the
    // executable's file name.
    api_.indicator_set_title(indicator_, std::string(kTooltip).c_str());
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
  std::optional<std::filesystem::path> icon_theme_folder_;
  Widget* menu_ = nullptr;
  void* indicator_ = nullptr;
  std::array<Widget*, kTrayItems.size()> items_{};
  std::array<Activation, kTrayItems.size()> activations_{};
};

IndicatorTray* tray_of(void* indicator) {
  return static_cast<IndicatorTray*>(fallback_hooks.get_data(indicator, kTrayKey));
}

void on_status_icon_activate(void*, void* indicator) {
  if (auto* tray = tray_of(indicator)) tray->show_window();
}

int on_status_icon_button_release(void*, const void* event, void* indicator) {
  unsigned int button = 0;
  if (fallback_hooks.event_button(event, &button) == 0 || button != kMiddleButton) return 0;
  if (auto* tray = tray_of(indicator)) tray->show_window();
  return 1;
}

void* wrapped_fallback(void* indicator) {
  void* icon = fallback_hooks.library_fallback(indicator);
  if (icon == nullptr || tray_of(indicator) == nullptr) return icon;
  const auto& hooks = fallback_hooks;
  hooks.set_tooltip(icon, std::string(kTooltip).c_str());
  hooks.set_title(icon, std::string(kTooltip).c_str());
  // The library's own left-click (menu) and middle-click handlers are the ones with the indicator
  // as their data; the right click's menu handler stays.
  for (const char* signal : {"activate", "button-release-event"}) {
    const unsigned int id = hooks.signal_lookup(signal, hooks.status_icon_type());
    hooks.disconnect_matched(icon, kSignalMatchId | kSignalMatchData, id, 0, nullptr, nullptr, indicator);
  }
  hooks.signal_connect(icon, "activate", reinterpret_cast<void (*)()>(&on_status_icon_activate), indicator, nullptr, 0);
  hooks.signal_connect(icon, "button-release-event", reinterpret_cast<void (*)()>(&on_status_icon_button_release),
                       indicator, nullptr, 0);
  return icon;
}

class IndicatorTrayFactory final : public TrayFactory {
 public:
  explicit IndicatorTrayFactory(std::optional<std::filesystem::path> icon_theme_folder)
      : icon_theme_folder_{std::move(icon_theme_folder)} {}

  core::Result<std::unique_ptr<TrayIcon>, std::string> create(MenuHandler on_menu) override {
    auto api = load_api();
    if (!api) return std::move(api).error();
    hook_fallback(api->library);
    // The tray lives as long as the process; GTK keeps pointers into it.
    auto tray = std::make_unique<IndicatorTray>(*api, std::move(on_menu), icon_theme_folder_);
    if (auto created = tray->create(); !created) return std::move(created).error();
    return std::unique_ptr<TrayIcon>(std::move(tray));
  }

 private:
  std::optional<std::filesystem::path> icon_theme_folder_;
};

}  // namespace

std::unique_ptr<TrayFactory> make_indicator_tray_factory(std::optional<std::filesystem::path> icon_theme_folder) {
  return std::make_unique<IndicatorTrayFactory>(std::move(icon_theme_folder));
}

}  // namespace vuru::desktop::tray
