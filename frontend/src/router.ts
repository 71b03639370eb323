import { createRouter, createWebHashHistory, type RouteRecordRaw } from "vue-router";
import StartView from "./views/StartView.vue";

// Routes live after "#", so the window only ever asks the program for the entry page and its assets.
export const routes: RouteRecordRaw[] = [
  { path: "/", name: "start", component: StartView },
  { path: "/:pathMatch(.*)*", redirect: "/" },
];

export function createAppRouter() {
  return createRouter({ history: createWebHashHistory(), routes });
}
