// Uses the generated client types as the UI does. It compiles only when the answers are named,
// typed records: reading a key an answer does not have must be an error.
import type { components, paths } from "./api";

type Schemas = components["schemas"];
type Answer<P extends keyof paths, M extends keyof paths[P]> =
  paths[P][M] extends { responses: { 200: { content: { "application/json": infer A } } } } ? A : never;

const status = {} as Answer<"/api/status", "get">;
const version: string = status.version;
const tools: string[] = status.tools;
const tier: "supervised" | "balanced" | "autonomous" | undefined = status.guardrails?.tier;
// @ts-expect-error: the status has no such key
status.no_such_key;

const jobs = {} as Answer<"/api/scheduler/jobs", "get">;
const listed = jobs.jobs[0];
// A job that cannot run says why; the others are runnable jobs.
const job: Schemas["Job"] | undefined = "error" in listed ? undefined : listed;
const why: string | undefined = "error" in listed ? listed.error : undefined;
// @ts-expect-error: a listed job may be one that cannot run
const runnable: Schemas["Job"] = listed;
const nextRun: string | null | undefined = job?.next_run;
// @ts-expect-error: a job's run count is a number
const runCount: string = listed.run_count;

const plan = {} as Answer<"/api/plans/active", "get">;
const goal: string | null | undefined = plan?.goal;
const steps: Schemas["PlanStep"][] | undefined = plan?.steps;

const connectors = {} as Answer<"/api/connectors", "get">;
const connector: Schemas["ConnectorStatus"] = connectors.connectors[0];
const connected: boolean | null = connector.connected;

const workers = {} as Answer<"/api/workers/{task_id}", "get">;
const state: "queued" | "running" | "completed" | "failed" | "cancelled" = workers.status;

const skills = {} as Answer<"/api/skills/saved", "get">;
const skillName: string = skills.skills[0].name;

const listing = {} as Answer<"/api/workspace/files", "get">;
const kind: "directory" | "file" = listing.files[0].type;

export { version, tools, tier, why, runnable, nextRun, runCount, goal, steps, connected, state, skillName, kind };
