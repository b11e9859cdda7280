// Builds the lane's customer page and manager console into <out>/vue-assets (the folder given by
// LANE_UI_OUT): each page with its script and style sheet, and the Vue DOM runtime as a module of
// its own that both share. Only Vue's
// runtime is bundled (templates are compiled here), so the page never evaluates code from text.
import { defineConfig } from "vite";
import vue from "@vitejs/plugin-vue";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const out = process.env.LANE_UI_OUT;
if (!out) throw new Error("LANE_UI_OUT names the folder the pages are built into");

export default defineConfig({
  root: here + "vue-assets",
  base: "/vue-assets/",
  publicDir: false,
  logLevel: "warn",
  plugins: [vue()],
  define: {
    __VUE_OPTIONS_API__: "false",
    __VUE_PROD_DEVTOOLS__: "false",
    __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: "false",
  },
  build: {
    outDir: out + "/vue-assets",
    emptyOutDir: true,
    assetsDir: "",
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rollupOptions: {
      input: { customer: here + "vue-assets/index.html", manager: here + "vue-assets/manager.html" },
      output: {
        entryFileNames: "[name].js",
        chunkFileNames: "[name].js",
        assetFileNames: "[name][extname]",
        manualChunks(id) {
          if (/node_modules\/(@vue|vue)\//.test(id)) return "runtime-dom.esm-bundler-B7JLpAQ3";
          return undefined;
        },
      },
    },
  },
});
