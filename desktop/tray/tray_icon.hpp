#pragma once
// The platform's tray icon with its menu, as the tray controller drives it. The desktop program
// uses an application indicator (indicator_tray.hpp); tests and headless runs a menu in memory.

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/common/result.hpp"

namespace vuru::desktop::tray {

inline constexpr std::string_view kTrayId = "vexlin-vuru-main-tray";
inline constexpr std::string_view kTooltip = "Vexlin Vuru";

// The seven labelled items, in menu order; separators follow project_count and logout.
enum class TrayItem { status, project_count, show, agent_toggle, capture_toggle, logout, quit };

struct TrayItemSpec {
  TrayItem item;
  std::string_view id;
  std::string_view label;
  bool enabled;
};

inline constexpr std::array<TrayItemSpec, 7> kTrayItems = {{
    {TrayItem::status, "tray-agent-status", "Agent：已停止", false},
    {TrayItem::project_count, "tray-project-count", "当前设备运行项目：0", false},
    {TrayItem::show, "tray-show", "打开 Vexlin Vuru", true},
    {TrayItem::agent_toggle, "tray-agent-toggle", "启动 Agent", false},
    {TrayItem::capture_toggle, "tray-capture-toggle", "暂停 Capture", false},
    {TrayItem::logout, "tray-logout", "退出登录", false},
    {TrayItem::quit, "tray-quit", "退出程序", true},
}};

// Whether a separator follows this item in the menu.
constexpr bool separator_after(TrayItem item) { return item == TrayItem::project_count || item == TrayItem::logout; }

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // Item updates may be called from any thread; failures are not reported.
  virtual void set_label(TrayItem item, std::string_view label) = 0;
  virtual void set_enabled(TrayItem item, bool enabled) = 0;
};

// Called with the id of the activated item, on the GTK thread.
using MenuHandler = std::function<void(std::string_view item_id)>;

class TrayFactory {
 public:
  virtual ~TrayFactory() = default;
  // Creates the icon and its menu from kTrayItems; fails with the platform's error text.
  virtual core::Result<std::unique_ptr<TrayIcon>, std::string> create(MenuHandler on_menu) = 0;
};

// A menu in memory: keeps the labels and enabled flags it is given.
class MemoryTrayIcon final : public TrayIcon {
 public:
  struct Entry {
    std::string label;
    bool enabled = false;
  };
  MemoryTrayIcon();
  void set_label(TrayItem item, std::string_view label) override;
  void set_enabled(TrayItem item, bool enabled) override;
  Entry entry(TrayItem item) const;

 private:
  mutable std::mutex mutex_;
  std::array<Entry, kTrayItems.size()> entries_;
};

class MemoryTrayFactory final : public TrayFactory {
 public:
  core::Result<std::unique_ptr<TrayIcon>, std::string> create(MenuHandler on_menu) override;
  // The last icon created and its handler, for tests.
  MemoryTrayIcon* icon = nullptr;
  MenuHandler handler;
};

}  // namespace vuru::desktop::tray
