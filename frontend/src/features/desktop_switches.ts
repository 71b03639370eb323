// The desktop-behaviour switches, shown on the settings page and, for a signed-out user, on the
// one the login page links to: they belong to this computer, not to an account.
import type { AppSettings } from "../ipc/types";

export interface DesktopSwitch {
  key: keyof AppSettings;
  label: string;
  hint: string;
}

export const DESKTOP_SWITCHES: DesktopSwitch[] = [
  { key: "close_to_tray", label: "关闭窗口时最小化到托盘", hint: "关闭后点击窗口关闭按钮将直接退出程序" },
  { key: "auto_start_agent_after_restore", label: "恢复登录后自动启动 Agent", hint: "客户端启动并恢复登录状态后自动连接" },
  { key: "native_notifications", label: "系统通知", hint: "窗口不在前台时以系统通知提示重要事件" },
];

export const AUTOSTART_SWITCH = { label: "开机时自动启动", hint: "登录系统后在后台启动，不显示主窗口" };
