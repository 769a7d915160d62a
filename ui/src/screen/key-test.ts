// "Test key": saves the form, then sends a signed request that uploads
// nothing and reports whether the service takes the key and how far the
// clock is off.

import { explainRefusal, replyErrorText, type UploadReply } from "../logic/explain";
import { errText, join, markup, okText, text } from "../logic/markup";
import type { Program } from "../logic/program";
import { keyProblem } from "../logic/settings-view";
import type { PageState, ScreenActions } from "../page-context";
import { failureText } from "./dom";
import type { SettingsForm } from "./form";
import type { KeySection } from "./key-section";
import type { LogPane } from "./log";
import type { StatusArea } from "./status";

export interface KeyTestDeps {
  readonly program: Program;
  readonly state: PageState;
  readonly actions: ScreenActions;
  readonly form: SettingsForm;
  readonly log: LogPane;
  readonly status: StatusArea;
  readonly keySection: KeySection;
}

/**
 * The members of a 200 answer, or null when its body is not JSON. JSON that is
 * not an object is an acceptance with nothing to read.
 */
function acceptance(body: string): { skew: number; label: string } | null {
  let doc: unknown;
  try {
    doc = JSON.parse(body);
  } catch {
    return null;
  }
  if (typeof doc !== "object" || doc === null || Array.isArray(doc)) return { skew: 0, label: "" };
  const { skewSeconds, label } = doc as Record<string, unknown>;
  return {
    skew: typeof skewSeconds === "number" && Number.isFinite(skewSeconds) ? Math.abs(skewSeconds) : 0,
    label: typeof label === "string" ? label : "",
  };
}

/** Returns whether the form was saved, whatever the service said of the key. */
export async function testKey({
  program,
  state,
  actions,
  form,
  log,
  status,
  keySection,
}: KeyTestDeps): Promise<boolean> {
  if (!(await form.save())) return false;
  const problem = keyProblem(state.settings, program.siteHost);
  if (problem !== null) {
    log.append(problem, "err");
    status.setStatus(errText(problem));
    return true;
  }
  const failed = (failure: string): void => {
    log.append(`key test failed: ${failure}`, "err");
    status.setProblem(markup`Key test failed: ${failure}. Check the internet connection and try again.`);
  };
  let reply: UploadReply;
  try {
    reply = await actions.invokeSigned("check_key");
  } catch (error) {
    failed(failureText(error));
    return true;
  }
  if (reply.status !== 200) {
    // A refused key is mended in the key section, so it opens.
    if (reply.status === 401) keySection.unfold();
    log.append(`key test refused (HTTP ${reply.status}): ${replyErrorText(reply.body)}`, "err");
    status.setProblem(markup`Key test refused. ${explainRefusal(reply, program)}`);
    return true;
  }
  const accepted = acceptance(reply.body);
  if (accepted === null) {
    failed("the answer is not JSON");
    return true;
  }
  const labelPart = accepted.label === "" ? "" : ` (${accepted.label})`;
  status.clearProblem();
  log.append(`key ${state.settings.keyId}${labelPart} accepted; clock within ${accepted.skew}s of the server`, "ok");
  status.showAnswer(
    join(
      okText(`Key accepted${labelPart}. Clock within ${accepted.skew}s of the server.`),
      text(" Uploads from this machine will be taken."),
    ),
  );
  return true;
}
