import { createApp } from "vue";
import { createPinia } from "pinia";
import App from "./App.vue";
import { createAppRouter } from "./router";
import { useAppStore } from "./stores/app";
import "./styles/global.css";

const pinia = createPinia();
const app = createApp(App).use(pinia);
const store = useAppStore(pinia);
app.use(createAppRouter(() => ({ initialized: store.initialized, mode: store.mode, status: store.status })));
app.mount("#app");
