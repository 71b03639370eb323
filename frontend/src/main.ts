import { createApp } from "vue";
import { createPinia } from "pinia";
import App from "./App.vue";
import { createAppRouter } from "./router";
import "./styles/global.css";

createApp(App).use(createPinia()).use(createAppRouter()).mount("#app");
