import { errorText, invoke } from "./bridge";

async function showSettings(target: HTMLElement): Promise<void> {
  const out = document.createElement("pre");
  out.id = "settings";
  try {
    const settings = await invoke<unknown>("get_settings");
    out.textContent = JSON.stringify(settings, null, 2);
    out.className = "ok";
  } catch (error) {
    out.textContent = errorText(error);
    out.className = "err";
  }
  target.replaceChildren(out);
}

const app = document.getElementById("app");
if (app) void showSettings(app);
