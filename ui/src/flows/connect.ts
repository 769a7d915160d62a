// The connect flow (Part 6.9): pairing with the user's account by a code
// approved in the browser, then storing the key and starting to upload.

import type { PageContext } from "../page-context";

export async function runConnectFlow(ctx: PageContext): Promise<void> {
  void ctx;
  throw new Error("the connect flow is not built yet");
}
