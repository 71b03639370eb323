// The one banner the frame shows at a time and how long it stays.

export type BannerLevel = "success" | "info" | "warning" | "error";

export interface Banner {
  level: BannerLevel;
  code: string;
  message: string;
  /** Stays until the user closes it (what the start found); a passing banner only covers it. */
  sticky?: boolean;
}

export function bannerDurationMs(banner: Banner): number {
  if (banner.code === "COPIED") return 1800;
  switch (banner.level) {
    case "success":
      return 2800;
    case "info":
      return 4000;
    case "warning":
      return 6500;
    default:
      return 8500;
  }
}

// Warnings of the native side about a lasting condition of this computer: each stays until the
// user closes it, as the start-up notices do.
const STAYS_UNTIL_CLOSED = new Set(["REALTIME_CLOCK_AHEAD"]);

export function staysUntilClosed(code: string): boolean {
  return STAYS_UNTIL_CLOSED.has(code);
}

// Events lost on the way to a list that reads itself again when it hears of it (the captures,
// the WebSocket sessions): the list is already right again and nothing is left to ask of the
// user, so these notices show no banner.
const HANDLED_BY_LISTS = new Set(["CAPTURE_EVENTS_LAGGED", "WEBSOCKET_INSPECTOR_EVENTS_LAGGED"]);

export function shownAsBanner(code: string): boolean {
  return !HANDLED_BY_LISTS.has(code);
}

/** Notification levels from the native side are free text; anything unknown shows as an error. */
export function bannerLevel(level: string): BannerLevel {
  return level === "success" || level === "info" || level === "warning" ? level : "error";
}
