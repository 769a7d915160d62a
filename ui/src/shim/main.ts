// The bridge's script as the window installs it: built on its own
// (ui/vite.shim.config.ts) into one classic script, embedded in the program.
import { installBridge, transportOf } from "./bridge-shim";

const transport = transportOf(window);
if (transport) installBridge(window, transport);
