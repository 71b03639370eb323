// The component library's settings for the whole window (its config provider's props).
import { dateZhCN, zhCN, type GlobalThemeOverrides } from "naive-ui";

const themeOverrides: GlobalThemeOverrides = {
  common: { primaryColor: "#2563eb", primaryColorHover: "#3b82f6", primaryColorPressed: "#1d4ed8", primaryColorSuppl: "#3b82f6" },
};

export const uiConfig = {
  locale: zhCN,
  dateLocale: dateZhCN,
  themeOverrides,
  // The theme's values live in one generated class per component look, not in a style attribute
  // of dozens of variables on every element. WebKit keeps memory from each element's parsed style
  // attribute after the element is gone (about 0.4 MB for each Network page drawn and closed), so
  // pages opened and closed over a long session made the web process grow without bound.
  inlineThemeDisabled: true,
} as const;
