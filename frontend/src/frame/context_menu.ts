// Which entries the frame's context menu offers for a right click.

export interface MenuEntry {
  key: string;
  label: string;
  disabled?: boolean;
  hint?: string;
}

export interface MenuContext {
  editable: boolean;
  hasSelection: boolean;
  signedIn: boolean;
  onPublicPage: boolean;
  activeClosable: boolean;
  otherClosable: boolean;
  anyClosable: boolean;
}

export function contextMenuEntries(c: MenuContext): MenuEntry[] {
  if (c.editable) {
    return [
      { key: "undo", label: "撤销" },
      { key: "redo", label: "重做" },
      { key: "cut", label: "剪切", disabled: !c.hasSelection },
      { key: "copy", label: "复制", disabled: !c.hasSelection },
      { key: "paste", label: "粘贴" },
      { key: "select-all", label: "全选" },
    ];
  }
  if (c.hasSelection) return [{ key: "copy", label: "复制" }];
  if (!c.signedIn || c.onPublicPage) return [];
  return [
    { key: "tab-refresh", label: "刷新当前选项卡" },
    { key: "tab-close", label: "关闭当前选项卡", disabled: !c.activeClosable },
    { key: "tab-close-others", label: "关闭其他选项卡", disabled: !c.otherClosable },
    { key: "tab-close-all", label: "关闭所有选项卡", disabled: !c.anyClosable },
    { key: "devtools", label: "打开开发者工具", hint: "F12 / Ctrl+Shift+I" },
  ];
}

export function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  if (target instanceof HTMLTextAreaElement) return !target.readOnly && !target.disabled;
  if (target instanceof HTMLInputElement) {
    const textual = ["text", "search", "url", "tel", "email", "password", "number", ""].includes(target.type);
    return textual && !target.readOnly && !target.disabled;
  }
  return false;
}
