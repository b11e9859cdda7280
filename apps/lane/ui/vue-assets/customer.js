// The customer screen: draws the lane's snapshot pushed over the kiosk socket.
import { createApp } from "vue";
import App from "./App.vue";
import "./customer.css";

createApp(App).mount("#app");
