// The manager console: the shell and its screens, talking to the lane through the manager routes.
import { createApp } from "vue";
import ManagerApp from "./ManagerApp.vue";
import "./manager.css";

createApp(ManagerApp).mount("#app");
